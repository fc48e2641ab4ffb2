#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Debian's ser2net on loopback with one connection: a device at the
// adapter's 19200 8N1 with XON/XOFF, as a rack machine serves an adapter.
// Ended (SIGTERM, then SIGKILL) when it goes.
class Ser2net
{
public:
    // accepter: the gensio stack above the address ("telnet(rfc2217),tcp");
    // port 0: a free one; options: the connection's, a line each.
    explicit Ser2net(const QString &device, const QString &accepter = QStringLiteral("telnet(rfc2217),tcp"),
                     quint16 port = 0, const QStringList &options = {});
    // With a configuration of its own, whose accepter listens on 127.0.0.1:port.
    Ser2net(const QByteArray &configuration, quint16 port);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    bool started() const { return m_started; }
    quint16 port() const { return m_port; }
    QString url(const char *scheme = "rfc2217") const;
    QByteArray output(); // what it said so far
    void stop(); // SIGTERM, as a service stops
    void kill(); // SIGKILL, as a machine that goes

    // A TCP port on loopback that nothing has: the system's choice for a
    // listener, closed at once.
    static quint16 freePort();
    // Whether something listens on 127.0.0.1:port, from the kernel's table
    // (connecting to find out would take ser2net's one client).
    static bool listening(quint16 port);

    // A lab's certificates, made by openssl in folder: the authority, a
    // certificate for 127.0.0.1 that it signed (server.crt, server.key), and
    // three TLS folders for clients: ok (an engineer's certificate it signed,
    // with ca.crt), stranger (one of the same name that nobody signed) and
    // untrusting (ok's own, but another authority). ser2net with
    // tlsAccepter(folder) and tlsOptions(folder) allows ok alone.
    static bool makeLab(const QString &folder);
    static QString tlsAccepter(const QString &folder);
    static QString tlsOptions(const QString &folder);

private:
    void start(const QByteArray &configuration);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};
