#pragma once

#include "CommControl.h"
#include "ErrorRun.h"
#include "LineSettings.h"
#include "SerialPortMap.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <deque>
#include <memory>
#include <optional>

class QSocketNotifier;

// The communications control over a real serial device, on UNIX systems.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    // On close, a command that has partly left gets its wire time and this
    // much more to finish; one the line still holds back then is cut.
    static constexpr int kCloseGraceMs = 50;

    explicit SerialCommControl(PortLocator locator = SerialPortMap::systemLocator(),
                               QObject *parent = nullptr);
    ~SerialCommControl() override;

    bool PortOpen() const override;
    bool setPortOpen(bool open) override;
    QString OpenError() const override;

    void setCommPort(int number) override;
    int CommPort() const override;
    void setHandshaking(int mode) override;
    void setInputLen(int length) override;
    void setInputMode(int mode) override;
    bool setSettings(const QString &settings) override;

    void Output(const QByteArray &text) override;
    int InBufferCount() const override;
    QByteArray Input() override;
    // Bytes handed to Output that the line has not taken yet.
    qint64 OutBufferCount() const;

private:
    void handleError(QSerialPort::SerialPortError error);
    void applyLineSettings();
    bool deviceGone() const;
    void restartOnlyOnXon();
    std::optional<QString> otherHolders(const QString &device);
    void writeQueued();
    void finishCommandOnItsWay();
    void dropQueuedOutput();
    void loseDevice();
    void closePort();

    PortLocator m_locator;
    QSerialPort m_port;
    int m_commPort = 1;
    int m_handshaking = 0;
    int m_inputLen = 0;
    LineSettings m_settings;
    QString m_openError;
    QString m_device;
    ErrorRun m_errors;

    // Output the line has not taken yet, in order: m_out from m_outSent on,
    // made of whole writes whose lengths are in m_writeLengths.
    QByteArray m_out;
    qsizetype m_outSent = 0;
    std::deque<quint32> m_writeLengths;
    qsizetype m_headSent = 0; // of the first of them
    std::unique_ptr<QSocketNotifier> m_writable;
};
