/*
 * Carries a serial port over TCP or TLS with the Telnet COM port protocol of RFC 2217. Opening
 * runs in stages on the event loop: setPortOpen() starts the connection, connected() sends the
 * opening Telnet commands, and readable() feeds the answers to m_telnet until the line is settled
 * and m_ready is set. One timer, m_deadline, bounds each stage. Until then Output() collects bytes
 * in m_waiting and incoming text goes to m_early for error messages. Errors before readiness end
 * in fail(), later ones in reportLost(), and both paths go through drop(), which detaches the
 * socket from this object.
 */
#include "Rfc2217CommControl.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#endif
#include <QTimer>
#include <QUrl>

#include <cerrno>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// What the far end said before it was ready, as a message may quote it.
constexpr int kEarlyTextMax = 200;

// Latin-1 maps every byte to a character, so no input can fail to decode. simplified() folds line
// breaks and runs of spaces, which keeps a message on one line: "Port already\r\nin use\r\n"
// becomes "Port already in use".
QString quoted(const QByteArray &text)
{
    return QString::fromLatin1(text).simplified();
}

} // namespace

QString Rfc2217CommControl::Address::url() const
{
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? QLatin1String("rfc2217+tls") : QLatin1String("rfc2217"), shown).arg(port);
}

std::optional<Rfc2217CommControl::Address> Rfc2217CommControl::parse(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    // Each refusal goes through here, so error must not be null. It is left untouched when the
    // address is accepted.
    const auto refuse = [&](const QString &why) {
        *error = QStringLiteral("%1 is not a port across the network: %2 (rfc2217://HOST:PORT or "
                                "rfc2217+tls://HOST:PORT)")
                         .arg(text, why);
        return std::nullopt;
    };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("rfc2217") && scheme != QLatin1String("rfc2217+tls")))
        return refuse(QStringLiteral("not a URL of the rfc2217 scheme"));
#if !QT_CONFIG(ssl)
    if (scheme != QLatin1String("rfc2217"))
        return refuse(QStringLiteral("this build has no TLS"));
#endif
    if (url.host().isEmpty())
        return refuse(QStringLiteral("no host"));
    // QUrl gives -1 when the text names no port, so this one test refuses both a missing port and
    // port 0.
    if (url.port() < 1)
        return refuse(QStringLiteral("no TCP port"));
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery()
        || url.hasFragment())
        return refuse(QStringLiteral("only a host and a port are taken"));
    return Address{url.host(), quint16(url.port()), scheme != QLatin1String("rfc2217")};
}

QString Rfc2217CommControl::tlsFolder()
{
    // Read anew at each call, so a changed variable counts from the next open. Set but empty is
    // the same as not set.
    const QString named = qEnvironmentVariable("QUARVZT_TLS_DIR");
    if (!named.isEmpty())
        return QDir::cleanPath(named);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quarvzt/tls");
}

Rfc2217CommControl::Rfc2217CommControl(Address address, QObject *parent)
    : CommControl(parent), m_address(std::move(address)), m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    // The timer serves both stages, and the socket's state tells which one ran out: not yet
    // connected means the host was silent, connected means the settings (or the TLS handshake
    // before them) went unanswered. kSettleMs is divided by 1000.0 so that 1500 shows as 1.5 and
    // not 1.
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            fail(QStringLiteral("the host did not answer within %1 s.").arg(kConnectMs / 1000), ETIMEDOUT);
        else
            fail(QStringLiteral("the far end did not answer the line settings within %1 s (is it an RFC 2217 server? "
                                "ser2net's accepter needs telnet(rfc2217)).")
                         .arg(kSettleMs / 1000.0),
                 EPROTO);
    });
}

Rfc2217CommControl::~Rfc2217CommControl()
{
    drop();
}

bool Rfc2217CommControl::setPortOpen(bool open)
{
    // This also cancels an open still under way: drop() stops the timer and cuts the signals, so
    // no failure is reported for it afterwards.
    if (!open) {
        m_open = false;
        m_ready = false;
        drop();
        return true;
    }
    // m_open is already true while the connection is being made, so a second call then does not
    // start another one.
    if (m_open)
        return true;
    // A fresh Telnet state for each connection, built from the line settings of this moment. What
    // the last attempt left behind is cleared with it, or its early text or TLS refusal would
    // explain a failure of this one.
    m_telnet = std::make_unique<Quarvzt::TelnetComPort>(lineSettings());
    m_waiting.clear();
    m_early.clear();
    m_tlsRefusal.clear();
    m_secured = false;
    m_socket = m_address.tls ? tlsSocket() : new QTcpSocket(this);
    if (!m_socket)
        return false;
    connect(m_socket, &QTcpSocket::readyRead, this, &Rfc2217CommControl::readable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Rfc2217CommControl::broken);
    m_open = true;
    m_ready = false;
    m_deadline->start(kConnectMs);
#if QT_CONFIG(ssl)
    // For TLS the plain connected signal must not lead to connected(): Telnet bytes may go out
    // after the handshake, so secured() calls it once the socket is encrypted.
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket)) {
        tls->connectToHostEncrypted(m_address.host, m_address.port);
        return true;
    }
#endif
    connect(m_socket, &QTcpSocket::connected, this, &Rfc2217CommControl::connected);
    m_socket->connectToHost(m_address.host, m_address.port);
    return true;
}

// The far end must show a certificate for its host name that the lab's
// authority signed, and no other authority counts; this client shows its own.
// Null, the open failed with the reason, when this side cannot take part.
QTcpSocket *Rfc2217CommControl::tlsSocket()
{
#if QT_CONFIG(ssl)
    const QString url = m_address.url();
    if (!QSslSocket::supportsSsl()) {
        failOpen(url, QStringLiteral("this system has no TLS library for Qt (%1).").arg(QSslSocket::activeBackend()),
                 ENOPROTOOPT);
        return nullptr;
    }
    const QDir folder(tlsFolder());
    // Reports its own failure, and the || chain below stops at the first file that fails, so one
    // open gives one reason.
    const auto readFile = [&](const char *name, QByteArray *contents) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::ReadOnly)) {
            failOpen(url, QStringLiteral("%1 cannot be read (%2); TLS needs %3, %4 and %5 there (or in the folder "
                                         "that QUARVZT_TLS_DIR names).")
                                  .arg(file.fileName(), file.errorString(), QLatin1String(kClientCertificate),
                                       QLatin1String(kClientKey), QLatin1String(kAuthority)),
                     file.exists() ? EACCES : ENOENT);
            return false;
        }
        *contents = file.readAll();
        return true;
    };
    QByteArray certificateText, keyText, authorityText;
    if (!readFile(kClientCertificate, &certificateText) || !readFile(kClientKey, &keyText)
        || !readFile(kAuthority, &authorityText))
        return nullptr;
    const QList<QSslCertificate> mine = QSslCertificate::fromData(certificateText, QSsl::Pem);
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(authorityText, QSsl::Pem);
    // The PEM text is tried as an EC key first, then as RSA; a key of another kind, or an
    // encrypted one without its passphrase, comes out null both times and is refused below.
    QSslKey key(keyText, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyText, QSsl::Rsa, QSsl::Pem);
    const auto unusable = [&](const char *name, const QString &what) {
        failOpen(url, QStringLiteral("%1 does not hold %2.").arg(folder.filePath(QString::fromLatin1(name)), what), EINVAL);
        return static_cast<QTcpSocket *>(nullptr);
    };
    if (mine.isEmpty())
        return unusable(kClientCertificate, QStringLiteral("a certificate in PEM"));
    if (key.isNull())
        return unusable(kClientKey, QStringLiteral("an unencrypted private key in PEM (EC or RSA)"));
    if (authorities.isEmpty())
        return unusable(kAuthority, QStringLiteral("a certificate in PEM"));

    auto *socket = new QSslSocket(this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(authorities);
    // The first certificate in the file is the one shown to the far end; further ones there are
    // not used.
    tls.setLocalCertificate(mine.first());
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(tls);
    // The TCP connection is up, so the connect limit gives way to the settle limit for the
    // handshake; connected() starts that limit again for the line settings.
    connect(socket, &QSslSocket::connected, this, [this] { m_deadline->start(kSettleMs); });
    connect(socket, &QSslSocket::encrypted, this, &Rfc2217CommControl::secured);
    // Qt emits this before the error that ends the handshake, so the text is in place when
    // broken() calls failTls(). The errors are not ignored here, so the handshake fails.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList said;
        for (const QSslError &e : errors)
            said << e.errorString();
        m_tlsRefusal = said.join(QLatin1String("; "));
    });
    return socket;
#else
    failOpen(m_address.url(), QStringLiteral("this build has no TLS."), ENOPROTOOPT);
    return nullptr;
#endif
}

void Rfc2217CommControl::secured()
{
    m_secured = true;
    connected();
}

// What TLS itself refused before the far end was ready: true when it said so.
bool Rfc2217CommControl::failTls(QAbstractSocket::SocketError error)
{
    const QDir folder(tlsFolder());
    // Comes first because a certificate this side rejects also shows up as a failed handshake,
    // which the tests below would take for a far end without TLS.
    if (!m_tlsRefusal.isEmpty()) {
        fail(QStringLiteral("the far end's certificate is not one to trust: %1 (the authority is %2).")
                     .arg(m_tlsRefusal, folder.filePath(QLatin1String(kAuthority))),
             EACCES);
        return true;
    }
    // The far end got as far as saying the port is taken, so its certificate check is not the
    // matter; broken() reports this as EBUSY.
    if (m_early.contains("in use"))
        return false;
    const QString said = m_socket->errorString();
    // A far end that refuses this client's certificate ends the handshake
    // with an alert, or closes once it is done (TLS 1.3 checks it last).
    if ((error == QAbstractSocket::SslHandshakeFailedError && said.contains(QLatin1String("alert")))
        || (m_secured && (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::SslInternalError))) {
        fail(QStringLiteral("the far end did not accept this client's certificate, %1 (%2).")
                     .arg(folder.filePath(QLatin1String(kClientCertificate)), said),
             EACCES);
        return true;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        fail(QStringLiteral("no TLS at the far end: %1 (ser2net's accepter needs ssl(...) below telnet(rfc2217)).").arg(said),
             EPROTO);
        return true;
    }
    return false;
}

void Rfc2217CommControl::connected()
{
    // Commands are a few bytes each: waiting to fill a segment would delay every one.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // With keep-alive on, the system's defaults would take hours to notice a dead peer. These
    // values give 10 s idle plus 3 probes 5 s apart, about 25 s.
    const int fd = int(m_socket->socketDescriptor());
    const int idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, count = kKeepAliveCount;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
    m_deadline->start(kSettleMs);
    m_socket->write(m_telnet->start());
}

void Rfc2217CommControl::readable()
{
#ifdef Q_OS_LINUX
    // The far end's next piece of an answer may wait (Nagle) for the
    // acknowledgement of this one, which Linux would delay by up to 40 ms.
    const int on = 1;
    ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    // take() keeps the Telnet commands for itself and returns the plain data. The replies are sent
    // before anything else is decided, since the far end may need them to settle.
    const QByteArray data = m_telnet->take(m_socket->readAll());
    const QByteArray replies = m_telnet->replies();
    if (!replies.isEmpty())
        m_socket->write(replies);
    if (!m_ready) {
        // Keeps the last kEarlyTextMax bytes: 150 held and 100 new leave the latest 200. Nothing
        // is emitted as Received at this stage.
        m_early = (m_early + data).right(kEarlyTextMax);
        if (!m_telnet->refusal().isEmpty()) {
            fail(QStringLiteral("the far end cannot be the adapter's port: %1.").arg(m_telnet->refusal()), EPROTO);
            return;
        }
        if (!m_telnet->settled())
            return;
        // The timer must stop here, or it would fail a port that is already working.
        m_deadline->stop();
        m_ready = true;
        flush();
        return;
    }
    flush(); // a pause may have ended
    if (!data.isEmpty())
        emit Received(data);
}

void Rfc2217CommControl::broken()
{
    // drop() clears m_socket before it lets the socket go, so an error raised after that ends
    // here.
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (!m_ready && m_address.tls && failTls(error))
        return;
    if (!m_ready) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            fail(QStringLiteral("the host refused the connection (nothing listens on port %1 there).").arg(m_address.port),
                 ECONNREFUSED);
            break;
        case QAbstractSocket::HostNotFoundError:
            fail(QStringLiteral("no host of that name was found."), EHOSTUNREACH);
            break;
        case QAbstractSocket::RemoteHostClosedError:
            if (m_early.contains("in use"))
                fail(QStringLiteral("the port is in use by another client (the far end said \"%1\").").arg(quoted(m_early)),
                     EBUSY);
            else if (!m_early.trimmed().isEmpty())
                fail(QStringLiteral("the far end closed the connection, saying \"%1\".").arg(quoted(m_early)), ECONNRESET);
            else
                fail(QStringLiteral("the far end closed the connection."), ECONNRESET);
            break;
        default:
            fail(QStringLiteral("%1.").arg(m_socket->errorString()), ECONNRESET);
            break;
        }
        return;
    }
    // Built before drop(), which sets m_socket to null.
    const QString reason = error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("the far end closed the connection")
                                                                           : m_socket->errorString();
    m_open = false;
    m_ready = false;
    drop();
    reportLost(m_address.url(), reason);
}

void Rfc2217CommControl::Output(const QByteArray &text)
{
    if (!m_open || text.isEmpty())
        return;
    // Text is refused whole, so a command is not cut in the middle. Once the port is ready and not
    // paused, flush() empties m_waiting each time, so the limit matters mainly before readiness
    // and during a pause.
    if (m_waiting.size() + text.size() > kMaxQueuedBytes) {
        emit OutputDropped(1);
        return;
    }
    m_waiting += text;
    if (m_ready)
        flush();
}

void Rfc2217CommControl::flush()
{
    if (!m_ready || m_waiting.isEmpty() || m_telnet->suspended())
        return;
    // Telnet gives byte 255 a meaning of its own, so data is escaped before it joins the stream.
    m_socket->write(Quarvzt::TelnetComPort::escape(m_waiting));
    m_waiting.clear();
}

qint64 Rfc2217CommControl::unsentBytes() const
{
    return m_waiting.size() + (m_socket ? m_socket->bytesToWrite() : 0);
}

// The state is reset before the report, so the port already counts as closed when the failure is
// heard of.
void Rfc2217CommControl::fail(const QString &problem, int error)
{
    m_open = false;
    m_ready = false;
    drop();
    failOpenLater(m_address.url(), problem, error, error == EBUSY);
}

// The connection goes; what it still had to send is sent first, so that a
// close leaves the far end as the adapter's close command left it.
void Rfc2217CommControl::drop()
{
    m_deadline->stop();
    m_waiting.clear();
    if (!m_socket)
        return;
    // Detached first, so that closing cannot call back into this object. The socket is freed with
    // deleteLater() because drop() may be running inside one of its own signals.
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}
