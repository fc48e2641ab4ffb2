#pragma once

#include "CommControl.h"
#include "LineSettings.h"
#include "SerialPortMap.h"

#include <QSerialPort>

// The communications control over a real serial device.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    // Longest time one Output may wait for the OS to take its bytes.
    static constexpr int kOutputWaitMs = 50;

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

    QString deviceName() const;
    const LineSettings &lineSettings() const { return m_settings; }

private:
    void scheduleOnComm();
    void handleError(QSerialPort::SerialPortError error);
    void applyLineSettings();

    PortLocator m_locator;
    QSerialPort m_port;
    int m_commPort = 1;
    int m_handshaking = 0;
    int m_inputLen = 0;
    int m_inputMode = 0;
    LineSettings m_settings;
    QString m_openError;
    QString m_device;
    bool m_onCommPending = false;
    bool m_writing = false;
};
