#include "PortHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortHolders {

namespace {

QString processName(pid_t pid, const QString &procDir = QStringLiteral("/proc"))
{
    QFile comm(QStringLiteral("%1/%2/comm").arg(procDir).arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

bool processAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Lock files name the process as ASCII (HDB style, padded or not, or as the
// first line of a longer record) or, in the oldest style, as a binary int.
pid_t pidInLockFile(const QByteArray &content)
{
    const QByteArray first = content.split('\n').value(0).trimmed();
    bool ok = false;
    const long long ascii = first.toLongLong(&ok);
    if (ok)
        return pid_t(ascii);
    if (content.size() == int(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return pid_t(binary);
    }
    return 0;
}

} // namespace

QString Holder::describe() const
{
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("%1, process %2").arg(name).arg(pid);
}

QStringList lockDirectories()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

Holder lockFileHolder(const QString &device, const QStringList &directories)
{
    // "/dev/ttyUSB0" is locked as "LCK..ttyUSB0"; a device in a subfolder of
    // /dev ("/dev/pts/3") as "LCK..pts_3".
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    const QStringList names{QLatin1String("LCK..") + QFileInfo(device).fileName(),
                            QLatin1String("LCK..") + QString(name).replace(QLatin1Char('/'), QLatin1Char('_'))};
    for (const QString &dir : directories) {
        for (const QString &lockName : names) {
            QFile lock(dir + QLatin1Char('/') + lockName);
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            const pid_t pid = pidInLockFile(lock.read(256));
            if (pid != ::getpid() && processAlive(pid))
                return Holder{pid, processName(pid)};
        }
    }
    return Holder{};
}

bool takeDescriptorLocks(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
        return false;
#ifdef F_OFD_SETLK
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &record) != 0 && (errno == EAGAIN || errno == EACCES))
        return false;
#endif
    return true;
}

QList<Holder> processesWithDeviceOpen(const QString &device, const QString &procDir)
{
    QList<Holder> holders;
    struct stat target {};
    if (::stat(QFile::encodeName(device).constData(), &target) != 0 || !S_ISCHR(target.st_mode))
        return holders;
    const QString self = QString::number(::getpid());
    const QStringList pids = QDir(procDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(pidText.toLongLong(&numeric));
        if (!numeric || pidText == self)
            continue;
        // Another user's descriptors are hidden unless we are root: then it stays unseen.
        const QByteArray fdDir = QFile::encodeName(procDir + QLatin1Char('/') + pidText + QLatin1String("/fd"));
        DIR *dir = ::opendir(fdDir.constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat open {};
            const QByteArray path = fdDir + '/' + entry->d_name;
            if (::stat(path.constData(), &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == target.st_rdev) {
                holders << Holder{pid, processName(pid, procDir)};
                break;
            }
        }
        ::closedir(dir);
    }
    return holders;
}

} // namespace PortHolders
