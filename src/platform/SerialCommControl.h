#pragma once

#include "CommControl.h"
#include "LineSettings.h"
#include "SerialPortMap.h"

#include <QElapsedTimer>
#include <QSerialPort>

// The communications control over a real serial device.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    // This many port errors within kErrorRunMs mean the device is gone.
    static constexpr int kErrorRunLimit = 50;
    static constexpr int kErrorRunMs = 1000;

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


private:
    void handleError(QSerialPort::SerialPortError error);
    void applyLineSettings();
    bool deviceGone() const;
    void restartOnlyOnXon();

    PortLocator m_locator;
    QSerialPort m_port;
    int m_commPort = 1;
    int m_handshaking = 0;
    int m_inputLen = 0;
    int m_inputMode = 0;
    LineSettings m_settings;
    QString m_openError;
    QString m_device;
    QElapsedTimer m_errorRun;
    int m_errorsInRun = 0;
};
