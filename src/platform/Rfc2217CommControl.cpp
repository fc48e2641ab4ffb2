#include "Rfc2217CommControl.h"

#include <QHostAddress>
#include <QTcpSocket>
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

QString quoted(const QByteArray &text)
{
    return QString::fromLatin1(text).simplified();
}

} // namespace

QString Rfc2217CommControl::Address::url() const
{
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("rfc2217://%1:%2").arg(shown).arg(port);
}

std::optional<Rfc2217CommControl::Address> Rfc2217CommControl::parse(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    const auto refuse = [&](const QString &why) {
        *error = QStringLiteral("%1 is not a port across the network: %2 (rfc2217://HOST:PORT)").arg(text, why);
        return std::nullopt;
    };
    if (!url.isValid() || url.scheme().compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("not a URL of the rfc2217 scheme"));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("no host"));
    if (url.port() < 1)
        return refuse(QStringLiteral("no TCP port"));
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery()
        || url.hasFragment())
        return refuse(QStringLiteral("only a host and a port are taken"));
    return Address{url.host(), quint16(url.port())};
}

Rfc2217CommControl::Rfc2217CommControl(Address address, QObject *parent)
    : CommControl(parent), m_address(std::move(address)), m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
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
    if (!open) {
        m_open = false;
        m_ready = false;
        drop();
        return true;
    }
    if (m_open)
        return true;
    m_telnet = std::make_unique<Quarvzt::TelnetComPort>(lineSettings());
    m_waiting.clear();
    m_early.clear();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &Rfc2217CommControl::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, &Rfc2217CommControl::readable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Rfc2217CommControl::broken);
    m_open = true;
    m_ready = false;
    m_deadline->start(kConnectMs);
    m_socket->connectToHost(m_address.host, m_address.port);
    return true;
}

void Rfc2217CommControl::connected()
{
    // Commands are a few bytes each: waiting to fill a segment would delay every one.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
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
    const QByteArray data = m_telnet->take(m_socket->readAll());
    const QByteArray replies = m_telnet->replies();
    if (!replies.isEmpty())
        m_socket->write(replies);
    if (!m_ready) {
        m_early = (m_early + data).right(kEarlyTextMax);
        if (!m_telnet->refusal().isEmpty()) {
            fail(QStringLiteral("the far end cannot be the adapter's port: %1.").arg(m_telnet->refusal()), EPROTO);
            return;
        }
        if (!m_telnet->settled())
            return;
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
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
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
    m_socket->write(Quarvzt::TelnetComPort::escape(m_waiting));
    m_waiting.clear();
}

qint64 Rfc2217CommControl::unsentBytes() const
{
    return m_waiting.size() + (m_socket ? m_socket->bytesToWrite() : 0);
}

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
