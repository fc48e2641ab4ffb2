#pragma once

#include "CommControl.h"
#include "TelnetComPort.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

// A serial port on another machine, served by ser2net or any RFC 2217 server:
// rfc2217://HOST:PORT. Opening connects and asks the far end for the line's
// settings; what is written waits until the far end has set them as asked.
// A far end that cannot be reached, refuses or sets the line otherwise fails
// the open (OpenFailed); a connection lost once open is a lost port. Nothing
// here waits: the connection runs on the event loop.
class Rfc2217CommControl : public CommControl
{
    Q_OBJECT
public:
    // The far end accepts the connection within this, and then answers the
    // line settings within kSettleMs.
    static constexpr int kConnectMs = 3000;
    static constexpr int kSettleMs = 1500;
    // An idle connection whose far end has gone (a machine off, a cable
    // pulled) is found by TCP keep-alive within about idle + interval x count.
    static constexpr int kKeepAliveIdleS = 10;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveCount = 3;

    struct Address
    {
        QString host;
        quint16 port = 0;
        QString url() const; // rfc2217://host:port, IPv6 in brackets
    };
    // rfc2217://HOST:PORT and nothing more; empty, with the reason, otherwise.
    static std::optional<Address> parse(const QString &text, QString *error);

    explicit Rfc2217CommControl(Address address, QObject *parent = nullptr);
    ~Rfc2217CommControl() override;

    bool PortOpen() const override { return m_open; }
    bool setPortOpen(bool open) override;
    void Output(const QByteArray &text) override;
    int readyAllowanceMs() const override { return kConnectMs + kSettleMs; }

    // Connected, and the line set as asked: what is written goes out.
    bool isReady() const { return m_ready; }

protected:
    qint64 unsentBytes() const override;
    bool applyLineSettings() override { return true; } // asked for at each open

private:
    void connected();
    void readable();
    void broken();
    void flush();
    void fail(const QString &problem, int error);
    void drop();

    Address m_address;
    QTcpSocket *m_socket = nullptr;
    std::unique_ptr<Quarvzt::TelnetComPort> m_telnet;
    QTimer *m_deadline;
    QByteArray m_waiting; // written before the far end was ready, or while it asked for a pause
    QByteArray m_early;   // what the far end said before it was ready ("Port already in use")
    bool m_open = false;
    bool m_ready = false;
};
