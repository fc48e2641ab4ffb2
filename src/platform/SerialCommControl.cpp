#include "SerialCommControl.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QScopedValueRollback>

#include <utility>

SerialCommControl::SerialCommControl(PortLocator locator, QObject *parent)
    : CommControl(parent), m_locator(std::move(locator))
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialCommControl::scheduleOnComm);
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

QString SerialCommControl::deviceName() const
{
    return m_device;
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
    const QScopedValueRollback<bool> writing(m_writing, true);
    m_port.write(text);
    // Without this the bytes would sit in Qt's buffer until the event loop runs.
    m_port.flush();
    const QDeadlineTimer deadline(kOutputWaitMs, Qt::PreciseTimer);
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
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

void SerialCommControl::scheduleOnComm()
{
    // Waiting for a write can read, and so signal, arriving bytes: the event is
    // then queued, so that it never lands inside a handler's writes.
    if (!m_writing) {
        emit OnComm();
        return;
    }
    if (m_onCommPending)
        return;
    m_onCommPending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_onCommPending = false;
        if (m_port.isOpen())
            emit OnComm();
    }, Qt::QueuedConnection);
}

void SerialCommControl::handleError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (!m_port.isOpen())
        return;
    // Left open, a vanished device keeps raising this error and pins a CPU.
    const QString reason = QStringLiteral("%1: %2").arg(m_device, m_port.errorString());
    m_port.close();
    m_port.clearError();
    QMetaObject::invokeMethod(this, [this, reason] { emit PortLost(reason); }, Qt::QueuedConnection);
}
