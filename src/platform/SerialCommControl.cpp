#include "SerialCommControl.h"

#include <QMetaObject>

#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#endif

SerialCommControl::SerialCommControl(PortLocator locator, QObject *parent)
    : CommControl(parent), m_locator(std::move(locator))
{
    // Output never waits, so nothing reads the port inside a handler's writes:
    // arriving characters are signalled from the event loop only.
    connect(&m_port, &QSerialPort::readyRead, this, &CommControl::OnComm);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialCommControl::handleError);
}

SerialCommControl::~SerialCommControl()
{
    m_port.disconnect(this);
    if (m_port.isOpen())
        m_port.close();
}

bool SerialCommControl::PortOpen() const
{
    return m_port.isOpen();
}

QString SerialCommControl::OpenError() const
{
    return m_openError;
}

void SerialCommControl::applyLineSettings()
{
    m_port.setBaudRate(m_settings.baud);
    switch (m_settings.parity) {
    case LineSettings::Parity::None: m_port.setParity(QSerialPort::NoParity); break;
    case LineSettings::Parity::Even: m_port.setParity(QSerialPort::EvenParity); break;
    case LineSettings::Parity::Odd: m_port.setParity(QSerialPort::OddParity); break;
    case LineSettings::Parity::Mark: m_port.setParity(QSerialPort::MarkParity); break;
    case LineSettings::Parity::Space: m_port.setParity(QSerialPort::SpaceParity); break;
    }
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(m_settings.dataBits));
    switch (m_settings.stopBits) {
    case LineSettings::StopBits::One: m_port.setStopBits(QSerialPort::OneStop); break;
    case LineSettings::StopBits::OneAndHalf: m_port.setStopBits(QSerialPort::OneAndHalfStop); break;
    case LineSettings::StopBits::Two: m_port.setStopBits(QSerialPort::TwoStop); break;
    }
    switch (m_handshaking) {
    case 1: m_port.setFlowControl(QSerialPort::SoftwareControl); break;
    case 2:
    case 3: m_port.setFlowControl(QSerialPort::HardwareControl); break;
    default: m_port.setFlowControl(QSerialPort::NoFlowControl); break;
    }
    restartOnlyOnXon();
}

void SerialCommControl::restartOnlyOnXon()
{
#ifdef Q_OS_UNIX
    // Qt's software flow control lets any received character restart held
    // output; only XON may, or the adapter's answers would overrun it.
    const int fd = int(m_port.handle());
    termios t;
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0 && (t.c_iflag & IXANY)) {
        t.c_iflag &= ~tcflag_t(IXANY);
        ::tcsetattr(fd, TCSANOW, &t);
    }
#endif
}

bool SerialCommControl::setPortOpen(bool open)
{
    if (!open) {
        if (m_port.isOpen())
            m_port.close();
        return true;
    }
    if (m_port.isOpen())
        return true;

    m_openError.clear();
    const PortLookup where = m_locator ? m_locator(m_commPort) : PortLookup{};
    if (where.device.isEmpty()) {
        m_openError = where.error.isEmpty()
                ? QStringLiteral("Comm Port %1 does not exist.").arg(m_commPort)
                : where.error;
        return false;
    }

    m_device = where.device;
    m_port.setPortName(where.device);
    applyLineSettings();
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (opened)
        restartOnlyOnXon();
    if (!opened) {
        QString reason;
        switch (m_port.error()) {
        case QSerialPort::DeviceNotFoundError: reason = QStringLiteral("the device does not exist"); break;
        case QSerialPort::PermissionError:
            reason = QStringLiteral("permission denied, or the port is in use by another program");
            break;
        default: reason = QStringLiteral("the port could not be opened"); break;
        }
        m_openError = QStringLiteral("Could not open Comm Port %1 (%2): %3 (%4).")
                              .arg(m_commPort)
                              .arg(where.device, reason, m_port.errorString());
        m_port.clearError();
        return false;
    }
    return true;
}

void SerialCommControl::setCommPort(int number)
{
    if (!m_port.isOpen())
        m_commPort = number;
}

int SerialCommControl::CommPort() const
{
    return m_commPort;
}

void SerialCommControl::setHandshaking(int mode)
{
    m_handshaking = mode;
    if (m_port.isOpen())
        applyLineSettings();
}

void SerialCommControl::setInputLen(int length)
{
    m_inputLen = length < 0 ? 0 : length;
}

void SerialCommControl::setInputMode(int mode)
{
    // Text and binary mode both carry one byte per character here.
    m_inputMode = mode;
}

bool SerialCommControl::setSettings(const QString &settings)
{
    LineSettings parsed;
    if (!LineSettings::parse(settings, &parsed))
        return false;
    m_settings = parsed;
    if (m_port.isOpen())
        applyLineSettings();
    return true;
}

void SerialCommControl::Output(const QByteArray &text)
{
    if (!m_port.isOpen() || text.isEmpty())
        return;
    m_port.write(text);
    // Without this the bytes would sit in Qt's buffer until the event loop runs.
    // What the line cannot take now (held by XOFF, or its buffer full) stays
    // queued in order and leaves when the line takes it: nothing waits here.
    m_port.flush();
}

int SerialCommControl::InBufferCount() const
{
    return m_port.isOpen() ? int(qMin<qint64>(m_port.bytesAvailable(), 0x7fff)) : 0;
}

QByteArray SerialCommControl::Input()
{
    if (!m_port.isOpen())
        return QByteArray();
    return m_inputLen == 0 ? m_port.readAll() : m_port.read(m_inputLen);
}

bool SerialCommControl::deviceGone() const
{
#ifdef Q_OS_UNIX
    const int fd = int(m_port.handle());
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    termios t;
    return ::tcgetattr(fd, &t) != 0;
#else
    return true;
#endif
}

void SerialCommControl::handleError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (!m_port.isOpen())
        return;
    // A line held by XOFF refuses writes for a while ("Resource temporarily
    // unavailable"); that is no loss. Errors in a rapid run are, whatever the
    // device says, since a vanished device repeats its error and pins a CPU.
    if (!m_errorRun.isValid() || m_errorRun.elapsed() > kErrorRunMs) {
        m_errorRun.start();
        m_errorsInRun = 0;
    }
    if (!deviceGone() && ++m_errorsInRun < kErrorRunLimit) {
        m_port.clearError();
        return;
    }
    const QString reason = QStringLiteral("%1: %2").arg(m_device, m_port.errorString());
    m_port.close();
    m_port.clearError();
    QMetaObject::invokeMethod(this, [this, reason] { emit PortLost(reason); }, Qt::QueuedConnection);
}
