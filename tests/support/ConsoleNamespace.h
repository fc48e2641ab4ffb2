#pragma once

// A program run where a pseudo-terminal is the machine's system console: in
// a mount namespace of its own, the pseudo-terminal stands at /dev/ttyS0,
// ttyS0 has a UART (so it is Comm Port 1) and the kernel names it among its
// consoles. Nothing outside the namespace sees it, and the machine's own
// ttyS0 is never touched. The lock folder is its own too, so that another
// suite standing in a console of its own at the same name is not a holder.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

class ConsoleNamespace
{
public:
    ConsoleNamespace()
    {
        write(QStringLiteral("active"), "tty0 ttyS0\n");
        write(QStringLiteral("type"), "4\n");
    }

    // Why it cannot be done on this machine, or empty.
    QString unavailable() const
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        for (const char *path : {"/dev/ttyS0", "/sys/class/tty/console/active"})
            if (!QFileInfo::exists(QLatin1String(path)))
                return QStringLiteral("%1 is not there to be stood in for").arg(QLatin1String(path));
        // The binds themselves, tried once on a file of our own.
        QProcess probe;
        probe.start(QStringLiteral("unshare"), unshareOptions() + QStringList{
                QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$1\" /sys/class/tty/console/active && cat /sys/class/tty/console/active"),
                QStringLiteral("sh"), m_dir.filePath(QStringLiteral("active"))});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0 || probe.readAllStandardOutput() != "tty0 ttyS0\n")
            return QStringLiteral("no mount namespace can be made here (unshare %1: %2)")
                    .arg(unshareOptions().join(QLatin1Char(' ')), QString::fromLocal8Bit(probe.readAllStandardError().trimmed()));
        return QString();
    }

    // The program and its arguments, to be started so that device is the
    // system console at /dev/ttyS0.
    QStringList wrap(const QString &device, const QStringList &command) const
    {
        const QString script = QStringLiteral(
                "set -e\n"
                "mount --bind \"$1\" /sys/class/tty/console/active\n"
                "if [ -e /sys/class/tty/ttyS0/type ]; then mount --bind \"$2\" /sys/class/tty/ttyS0/type; fi\n"
                "mount --bind \"$3\" /dev/ttyS0\n"
                "if [ -d /run/lock ]; then mount -t tmpfs -o mode=1777 tmpfs /run/lock; fi\n"
                "shift 3\n"
                "exec \"$@\"\n");
        return unshareOptions() + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                              m_dir.filePath(QStringLiteral("active")), m_dir.filePath(QStringLiteral("type")),
                                              device}
                + command;
    }

    // Starts command in the namespace; the caller waits for it.
    void start(QProcess &p, const QString &device, const QStringList &command) const
    {
        p.start(QStringLiteral("unshare"), wrap(device, command));
    }

private:
    static QStringList unshareOptions()
    {
        if (::geteuid() == 0)
            return {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
        return {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    }

    void write(const QString &name, const QByteArray &text)
    {
        QFile f(m_dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }

    QTemporaryDir m_dir;
};
