#include "SerialCommControl.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include "PortHolders.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
    closePort();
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
    case comXOnXoff: m_port.setFlowControl(QSerialPort::SoftwareControl); break;
    case comRTS:
    case comRTSXOnXOff: m_port.setFlowControl(QSerialPort::HardwareControl); break;
    default: m_port.setFlowControl(QSerialPort::NoFlowControl); break;
    }
    restartOnlyOnXon();
}

void SerialCommControl::restartOnlyOnXon()
{
    // Qt's software flow control lets any received character restart held
    // output; only XON may, or the adapter's answers would overrun it.
    const int fd = int(m_port.handle());
    termios t;
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0 && (t.c_iflag & IXANY)) {
        t.c_iflag &= ~tcflag_t(IXANY);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

bool SerialCommControl::setPortOpen(bool open)
{
    if (!open) {
        closePort();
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
    const QString inUse = QStringLiteral("Could not open Comm Port %1 (%2): the port is in use by another program")
                                  .arg(m_commPort)
                                  .arg(where.device);
    const PortHolders::Holder locker = PortHolders::lockFileHolder(where.device);
    if (locker.pid != 0) {
        m_openError = QStringLiteral("%1 (%2).").arg(inUse, locker.describe());
        return false;
    }
    m_port.setPortName(where.device);
    applyLineSettings();
    if (!m_port.open(QIODevice::ReadWrite)) {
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
    restartOnlyOnXon();
    if (const std::optional<QString> holders = otherHolders(where.device)) {
        m_port.close();
        m_openError = holders->isEmpty() ? inUse + QLatin1Char('.') : QStringLiteral("%1 (%2).").arg(inUse, *holders);
        return false;
    }
    m_writable = std::make_unique<QSocketNotifier>(m_port.handle(), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, [this] { writeQueued(); });
    m_errors.reset();
    return true;
}

// Another program that shares the device would read the adapter's answers, so
// a port held by anyone else is refused. Gives who holds it (empty when the
// holder cannot be seen), or nothing when the port is ours alone; while it is
// open the console holds every lock that others look for.
std::optional<QString> SerialCommControl::otherHolders(const QString &device)
{
    const bool locked = PortHolders::takeDescriptorLocks(int(m_port.handle()));
    QStringList holders;
    for (const PortHolders::Holder &h : PortHolders::processesWithDeviceOpen(device))
        holders << h.describe();
    if (!holders.isEmpty())
        return holders.join(QLatin1String("; "));
    if (!locked)
        return QString();
    return std::nullopt;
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

void SerialCommControl::setInputMode(int)
{
    // Text and binary mode both carry one byte per character here.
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
    // Queued behind what the line has not taken yet, and sent now as far as the
    // line takes it: a held line (XOFF, or its buffer full) only makes the
    // queue wait, in order, until the line is writable again. Nothing waits here.
    m_out += text;
    m_writeLengths.push_back(quint32(text.size()));
    writeQueued();
}

qint64 SerialCommControl::OutBufferCount() const
{
    return m_out.size() - m_outSent;
}

// Writes what the line takes now.
void SerialCommControl::writeQueued()
{
    const int fd = int(m_port.handle());
    while (m_outSent < m_out.size()) {
        const ssize_t n = ::write(fd, m_out.constData() + m_outSent, size_t(m_out.size() - m_outSent));
        if (n > 0) {
            m_outSent += n;
            qsizetype taken = n;
            while (taken > 0 && !m_writeLengths.empty()) {
                const qsizetype rest = qsizetype(m_writeLengths.front()) - m_headSent;
                if (taken < rest) {
                    m_headSent += taken;
                    break;
                }
                taken -= rest;
                m_writeLengths.pop_front();
                m_headSent = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Back-pressure, never an error: go on when the line is writable.
            if (m_writable)
                m_writable->setEnabled(true);
            // Keep the queue no larger than what waits in it.
            if (m_outSent > 64 * 1024 && m_outSent > m_out.size() / 2) {
                m_out.remove(0, m_outSent);
                m_outSent = 0;
            }
            return;
        }
        if (deviceGone() || m_errors.countNow()) {
            loseDevice();
            return;
        }
        if (m_writable)
            m_writable->setEnabled(true);
        return;
    }
    dropQueuedOutput();
    if (m_writable)
        m_writable->setEnabled(false);
}

void SerialCommControl::finishCommandOnItsWay()
{
    if (m_headSent == 0 || m_writeLengths.empty())
        return;
    // The command has partly left: give the rest its wire time, and a little more.
    const qsizetype end = m_outSent + qsizetype(m_writeLengths.front()) - m_headSent;
    const int baud = m_settings.baud > 0 ? m_settings.baud : 19200;
    const qint64 budgetMs = (end - m_outSent) * 10 * 1000 / baud + 1 + kCloseGraceMs;
    QElapsedTimer clock;
    clock.start();
    const int fd = int(m_port.handle());
    while (m_outSent < end && clock.elapsed() < budgetMs) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(budgetMs - clock.elapsed()));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            return;
        const ssize_t n = ::write(fd, m_out.constData() + m_outSent, size_t(end - m_outSent));
        if (n > 0)
            m_outSent += n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
    }
}

void SerialCommControl::dropQueuedOutput()
{
    m_out.clear();
    m_outSent = 0;
    m_writeLengths.clear();
    m_headSent = 0;
}

void SerialCommControl::closePort()
{
    if (!m_port.isOpen())
        return;
    finishCommandOnItsWay();
    dropQueuedOutput();
    m_writable.reset();
    m_port.close();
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
    const int fd = int(m_port.handle());
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    termios t;
    return ::tcgetattr(fd, &t) != 0;
}

void SerialCommControl::loseDevice()
{
    const QString device = m_device;
    dropQueuedOutput(); // nothing is on its way to a device that is gone
    closePort();
    m_port.clearError();
    QMetaObject::invokeMethod(this, [this, device] { emit PortLost(device); }, Qt::QueuedConnection);
}

void SerialCommControl::handleError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (!m_port.isOpen())
        return;
    if (!deviceGone() && !m_errors.countNow()) {
        m_port.clearError();
        return;
    }
    loseDevice();
}
