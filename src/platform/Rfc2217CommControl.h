#pragma once

#include "CommControl.h"
#include "TelnetComPort.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

// A serial port on another machine, served by ser2net or any RFC 2217 server:
// rfc2217://HOST:PORT, or rfc2217+tls://HOST:PORT through TLS, this client
// known by its certificate and the far end by the one it shows. Opening
// connects and asks the far end for the line's settings; what is written
// waits until the far end has set them as asked.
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
        bool tls = false;
        QString url() const; // rfc2217[+tls]://host:port, IPv6 in brackets
    };
    // rfc2217://HOST:PORT or rfc2217+tls://HOST:PORT and nothing more;
    // empty, with the reason, otherwise.
    static std::optional<Address> parse(const QString &text, QString *error);

    // Where TLS finds this client's certificate and key and the certificate
    // of the authority that vouches for the far ends: the folder that
    // QUARVZT_TLS_DIR names, else quarvzt/tls in the user's configuration.
    static QString tlsFolder();
    static constexpr const char *kClientCertificate = "client.crt";
    static constexpr const char *kClientKey = "client.key";
    static constexpr const char *kAuthority = "ca.crt";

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
    QTcpSocket *tlsSocket();
    void connected();
    void secured();
    bool failTls(QAbstractSocket::SocketError error);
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
    QString m_tlsRefusal; // why this client did not trust the far end's certificate
    bool m_secured = false; // the TLS handshake has ended on this side
    bool m_open = false;
    bool m_ready = false;
};
