/*
 * Runs a ser2net child process from a generated or supplied configuration, and builds the openssl
 * certificates for its TLS setup. Both constructors settle the port first and hand the
 * configuration text to start(), which writes it to a temporary folder, launches the program and
 * polls the kernel's socket table until the port is listening. Failures don't throw: started()
 * stays false. The TLS helpers are static and share only a folder, so makeLab() has to fill it
 * before a server is started with the accepter and options that point into it.
 */
#include "Ser2net.h"

#include "Programs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <cstdio>

Ser2net::Ser2net(const QString &device, const QString &accepter, quint16 port, const QStringList &options)
{
    // Settled before the text is built, because the same number goes into the accepter line and is
    // later polled by start().
    m_port = port ? port : freePort();
    QString configuration = QStringLiteral("connection: &bench\n"
                                           "  accepter: %1,127.0.0.1,%2\n"
                                           "  connector: serialdev,%3,19200n81,local,xonxoff\n")
                                    .arg(accepter)
                                    .arg(m_port)
                                    .arg(device);
    // The join repeats the four-space indent, so each entry becomes its own line under "options:".
    if (!options.isEmpty())
        configuration += QStringLiteral("  options:\n    %1\n").arg(options.join(QLatin1String("\n    ")));
    start(configuration.toUtf8());
}

Ser2net::Ser2net(const QByteArray &configuration, quint16 port) : m_port(port)
{
    start(configuration);
}

void Ser2net::start(const QByteArray &configuration)
{
    QFile conf(m_dir.filePath(QStringLiteral("ser2net.yaml")));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(configuration) != configuration.size())
        return;
    // Closing flushes the text to disk before the child reads it.
    conf.close();
    const QString program = findProgram(QStringLiteral("ser2net"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "ser2net is missing: tools/setup.sh installs it with the test packages\n");
        return;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // With -n ser2net stays in the foreground, so m_process is the server itself and its state and
    // signals apply to it.
    m_process.start(program, {"-n", "-d", "-c", conf.fileName()});
    if (!m_process.waitForStarted(5000))
        return;
    // It listens once it has read its configuration.
    const QDeadlineTimer deadline(5000);
    // Ends early if the process exits, for instance over a configuration it rejects, instead of
    // waiting out the five seconds.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running && !listening(m_port))
        QThread::msleep(5);
    m_started = listening(m_port);
}

Ser2net::~Ser2net()
{
    stop();
}

QString Ser2net::url(const char *scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
}

QByteArray Ser2net::output()
{
    return m_process.readAll();
}

// Does nothing once the process has ended, so the destructor can follow an explicit stop() or
// kill().
void Ser2net::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        kill();
}

void Ser2net::kill()
{
    m_process.kill();
    m_process.waitForFinished(3000);
}

quint16 Ser2net::freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool Ser2net::listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table shows the address as little-endian hex and the port as four uppercase hex digits:
    // port 8080 is sought as "0100007F:1F90", port 80 as "0100007F:0050".
    const QByteArray wanted = QByteArray("0100007F:") + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address and field 3 the state, where 0A is LISTEN; the size check
        // passes over the empty piece after the last newline.
        if (fields.size() > 3 && fields[1] == wanted && fields[3] == "0A")
            return true;
    }
    return false;
}

bool Ser2net::makeLab(const QString &folder)
{
    const QDir dir(folder);
    // Relative paths in the arguments resolve against folder, the child's working directory.
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(findProgram(QStringLiteral("openssl")), args);
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        std::fprintf(stderr, "openssl %s: %s\n", qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
        return false;
    };
    for (const char *sub : {"ok", "stranger", "untrusting", "auth/engineer/allowed_certs"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile ext(dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    // -nodes leaves the keys without a passphrase, so openssl doesn't stop to ask for one.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"};
    const QStringList signedByLab{"-CA", "ok/ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2"};
    // The order matters: the authority's key and certificate must exist before signedByLab uses
    // them, and each request before it is signed. The first failure ends the chain.
    if (!(run(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "ca.key", "-out", "ok/ca.crt", "-subj", "/CN=Lab CA"})
          && run(QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"})
          && run(QStringList{"x509", "-req", "-in", "server.csr", "-out", "server.crt", "-extfile", "server.ext"} + signedByLab)
          && run(QStringList{"req"} + ec + QStringList{"-keyout", "ok/client.key", "-out", "client.csr", "-subj", "/CN=engineer"})
          && run(QStringList{"x509", "-req", "-in", "client.csr", "-out", "ok/client.crt"} + signedByLab)
          && run(QStringList{"req", "-x509"} + ec
                 + QStringList{"-keyout", "stranger/client.key", "-out", "stranger/client.crt", "-subj", "/CN=engineer"})))
        return false;
    // ser2net allows, for the user a certificate names, what that user's
    // allowed_certs folder vouches for: here the lab's authority.
    const auto copy = [&](const char *from, const char *to) {
        // QFile::copy doesn't overwrite, so makeLab() returns false in a folder that already holds
        // these copies.
        return QFile::copy(dir.filePath(QString::fromLatin1(from)), dir.filePath(QString::fromLatin1(to)));
    };
    // The stranger's self-signed certificate serves as untrusting's ca.crt, so the lab-signed
    // server certificate fails verification there. The rehash comes after the copy because it
    // makes the hash-named links by which OpenSSL finds a certificate in a folder.
    return copy("ok/ca.crt", "auth/engineer/allowed_certs/lab-ca.crt") && copy("ok/ca.crt", "stranger/ca.crt")
            && copy("ok/client.crt", "untrusting/client.crt") && copy("ok/client.key", "untrusting/client.key")
            && copy("stranger/client.crt", "untrusting/ca.crt") && run({"rehash", "auth/engineer/allowed_certs"});
}

QString Ser2net::tlsAccepter(const QString &folder)
{
    const QDir dir(folder);
    return QStringLiteral("telnet(rfc2217),ssl(key=%1,cert=%2,clientauth),tcp")
            .arg(dir.filePath(QStringLiteral("server.key")), dir.filePath(QStringLiteral("server.crt")));
}

QString Ser2net::tlsOptions(const QString &folder)
{
    // One entry for the constructor's options list; makeLab() puts engineer/allowed_certs beneath
    // this auth folder.
    return QStringLiteral("authdir: %1").arg(QDir(folder).filePath(QStringLiteral("auth")));
}
