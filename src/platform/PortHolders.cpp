/*
 * Finds out whether another process uses a serial device, and marks the device as used by this
 * one. checkLockFiles reads the LCK.. files that other programs leave, clears stale ones and
 * reports a live holder or a file it cannot judge. OwnLock writes such a file and removes it
 * again, takeDescriptorLocks puts kernel locks on the open device, and processesWithDeviceOpen
 * searches /proc for processes that have it open. Files are told apart by device and inode number,
 * not by path, because a path can come to name another file between two calls.
 */
#include "PortHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortHolders {

namespace {

QString processName(pid_t pid, const QString &procDir = QStringLiteral("/proc"))
{
    // Gives an empty name when the process has ended or its entry cannot be opened;
    // Holder::describe then falls back to the number alone.
    QFile comm(QStringLiteral("%1/%2/comm").arg(procDir).arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

bool processAlive(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM also means alive:
    // it exists but belongs to another user. Zero and negative numbers are kept out because kill
    // takes them for process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A device number names the same device wherever its node is, except for
// pseudo-terminals: each devpts instance (a container's, a sandbox's) numbers
// its own from 0.
bool sameDevice(const struct stat &a, const struct stat &b)
{
    if (a.st_rdev != b.st_rdev)
        return false;
    const unsigned int kind = major(a.st_rdev);
    // Majors 136 to 143 are Linux's pseudo-terminal slaves. 136:0 in two devpts mounts has equal
    // st_rdev, but st_dev differs, so the two do not match.
    const bool pseudoTerminal = kind >= 136 && kind <= 143;
    return !pseudoTerminal || a.st_dev == b.st_dev;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Reads the process number from a lock file in either common form, text or a raw int. Returns 0
// with the reason in problem, which may be null, when there is no usable number. Text is tried
// first, so a four-byte file "1234" is process 1234 and not a binary value.
pid_t pidInLockFile(const QByteArray &content, QString *problem)
{
    auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return pid_t(0);
    };
    if (content.isEmpty())
        return refuse(QStringLiteral("is empty"));
    // Only the first line counts, stripped of padding: "      1234\nname\nhost\n" gives "1234".
    const QByteArray first = content.split('\n').value(0).trimmed();
    const QByteArray digits = first.startsWith('-') || first.startsWith('+') ? first.mid(1) : first;
    const bool ascii = !digits.isEmpty()
            && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ascii) {
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok);
        // "+5" passes as 5, while "-5", "0", a number too big for pid_t and one that overflows the
        // conversion are refused. The sign was cut from digits, so it has to be looked up in
        // first.
        if (!ok || first.startsWith('-') || value == 0 || value > qulonglong(std::numeric_limits<pid_t>::max()))
            return refuse(QStringLiteral("names no valid process (%1)").arg(QString::fromLatin1(first.left(24))));
        return pid_t(value);
    }
    const bool text = std::all_of(content.begin(), content.end(),
                                  [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r' || c == '\t'; });
    // Four bytes that are not all printable are taken as an int in this machine's byte order: D2
    // 04 00 00 is 1234 on a little-endian one. Four printable letters such as "abcd" fall through
    // to the refusal below.
    if (content.size() == int(sizeof(int)) && !text) {
        int binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        if (binary <= 0)
            return refuse(QStringLiteral("names no valid process (%1)").arg(binary));
        return pid_t(binary);
    }
    return refuse(QStringLiteral("holds no process number"));
}

QString Holder::describe() const
{
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("%1, process %2").arg(name).arg(pid);
}

QStringList lockDirectories()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

QStringList lockFileNames(const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    // /dev/ttyUSB0 gives only LCK..ttyUSB0, whereas /dev/serial/by-id/x gives LCK..serial_by-id_x
    // and then LCK..x. The full form must stay first, as OwnLock::take writes that one.
    QStringList names{QLatin1String("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'))};
    const QString bare = QLatin1String("LCK..") + QFileInfo(device).fileName();
    if (!names.contains(bare))
        names << bare;
    return names;
}

// Goes through each directory and both name forms until something settles the matter: a live
// holder gives Held, a file that cannot be read or understood gives Refused. Locks of this very
// process and stale ones do not count. A file without a valid process number is left in place,
// since nothing shows that its owner has ended.
LockCheck checkLockFiles(const QString &device, const QStringList &directories)
{
    QStringList seen;
    for (const QString &dir : directories) {
        for (const QString &lockName : lockFileNames(device)) {
            const QString path = dir + QLatin1Char('/') + lockName;
            const QByteArray native = QFile::encodeName(path);
            auto refuse = [&path](const QString &why) {
                return LockCheck{LockCheck::Outcome::Refused, Holder{},
                                 QStringLiteral("the lock file %1 %2").arg(path, why)};
            };
            struct stat link {};
            // lstat looks at the entry itself, so a symbolic link is seen as a link and refused
            // below instead of being followed.
            if (::lstat(native.constData(), &link) != 0)
                continue; // none there, or a folder we may not look into
            if (!S_ISREG(link.st_mode))
                return refuse(QStringLiteral("is %1, not a lock file").arg(kindOf(link.st_mode)));
            if (link.st_size > kMaxLockFileBytes)
                return refuse(QStringLiteral("is %1 bytes long, too long for a lock file").arg(link.st_size));
            // Never follow it, never wait for it: what is read is what lstat saw.
            const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue; // removed meanwhile
                return refuse(QStringLiteral("cannot be read (%1)").arg(systemError(errno)));
            }
            struct stat opened {};
            // One byte more than the limit, so that a file which has grown since lstat shows up as
            // too long instead of being cut off unnoticed.
            char buffer[kMaxLockFileBytes + 1];
            ssize_t size = -1;
            // Checks that the descriptor leads to the file lstat described. If it was swapped in
            // between, size stays -1 and the file is refused unread.
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && sameFile(opened, link))
                size = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            if (size < 0)
                return refuse(QStringLiteral("changed while it was read"));
            if (size > kMaxLockFileBytes)
                return refuse(QStringLiteral("is too long for a lock file"));
            if (seen.contains(QString::number(opened.st_dev) + QLatin1Char(':') + QString::number(opened.st_ino)))
                continue; // the same file through another folder (/var/lock is often /run/lock)
            seen << QString::number(opened.st_dev) + QLatin1Char(':') + QString::number(opened.st_ino);

            QString why;
            const pid_t pid = pidInLockFile(QByteArray(buffer, int(size)), &why);
            if (pid == 0)
                return refuse(why);
            if (pid == ::getpid())
                continue;
            if (processAlive(pid))
                return LockCheck{LockCheck::Outcome::Held, Holder{pid, processName(pid)}, QString()};
            // Its process has ended: the lock is stale. Removed only while it
            // is still the file that was read.
            struct stat now {};
            // The unlink is tried only if the path still leads to the file that was read. ENOENT
            // means someone else has removed it already, which is just as good; any other failure
            // refuses the port.
            if (::lstat(native.constData(), &now) == 0 && sameFile(now, link) && ::unlink(native.constData()) != 0
                && errno != ENOENT) {
                return refuse(QStringLiteral("names process %1, which has ended, but cannot be removed (%2)")
                                      .arg(pid)
                                      .arg(systemError(errno)));
            }
        }
    }
    return LockCheck{};
}

OwnLock &OwnLock::operator=(OwnLock &&other) noexcept
{
    // Without this test a self-move would release the very lock it is meant to keep. Otherwise the
    // lock held so far is given up first, and the source is left with -1, so that its own release
    // does nothing.
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        other.m_path.clear();
    }
    return *this;
}

// Writes this process's lock file into the first directory that accepts it. False means that a
// file of that name already exists there. True does not prove that a file was written: directories
// that cannot be used are skipped, and if none is left the device goes without a lock file.
bool OwnLock::take(const QString &device, const QStringList &directories)
{
    release();
    const QString lockName = lockFileNames(device).first();
    for (const QString &dir : directories) {
        const QByteArray folder = QFile::encodeName(dir);
        struct stat info {};
        if (::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(folder.constData(), W_OK | X_OK) != 0)
            continue;
        const QString path = dir + QLatin1Char('/') + lockName;
        // O_EXCL makes the test for an existing file and its creation one step, so two programs
        // cannot both believe they made the lock.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                return false;
            continue;
        }
        ::fchmod(fd, 0644); // readable by every program that checks it, whatever the umask
        // HDB style, the process number in ten characters and a newline, then
        // what Qt programs need to take it for live: the program's name as
        // /proc gives it, and the host's.
        const QByteArray content = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n'
                + QFile::encodeName(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName()) + '\n'
                + QSysInfo::machineHostName().toLocal8Bit() + '\n';
        // A short write counts as failure too. The partial file is removed, lest others read a
        // cut-off process number, and the next directory is tried.
        if (::write(fd, content.constData(), size_t(content.size())) != content.size()) {
            ::unlink(QFile::encodeName(path).constData());
            ::close(fd);
            continue;
        }
        m_path = path;
        // Kept open so that release can compare this file with whatever the path leads to by then;
        // while it is open, its inode number cannot pass to another file.
        m_fd = fd;
        return true;
    }
    return true;
}

void OwnLock::release()
{
    if (m_fd < 0)
        return;
    // Another program may have put its own lock in place of ours: that one stays.
    struct stat mine {};
    struct stat there {};
    const QByteArray native = QFile::encodeName(m_path);
    if (::fstat(m_fd, &mine) == 0 && ::lstat(native.constData(), &there) == 0 && sameFile(mine, there))
        ::unlink(native.constData());
    ::close(m_fd);
    // Marks the lock as gone, so a second release returns at once.
    m_fd = -1;
    m_path.clear();
}

// Takes two kinds of lock, as flock and record locks do not see each other on a local Linux
// system, and other programs may use either. Only a conflict gives false; a descriptor that does
// not support locking passes. The locks last until the open file is closed, and a flock already
// taken stays when the second lock fails.
bool takeDescriptorLocks(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
        return false;
#ifdef F_OFD_SETLK
    // Zeroed start and length cover the whole file, and F_OFD_SETLK demands that l_pid be 0.
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &record) != 0 && (errno == EAGAIN || errno == EACCES))
        return false;
#endif
    return true;
}

// Compares the device with what each process's descriptors lead to. stat follows links on both
// sides, so a /dev/serial/by-id name matches a process that opened /dev/ttyUSB0. An empty list may
// also mean that the device is missing, is not a character device, or that its holders cannot be
// looked into.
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
        // Skips entries such as /proc/sys that are no processes, and this process, which may have
        // the device open itself.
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
            if (::stat(path.constData(), &open) == 0 && S_ISCHR(open.st_mode) && sameDevice(open, target)) {
                holders << Holder{pid, processName(pid, procDir)};
                // One match is enough: a process with several descriptors on the device is listed
                // once. The break leaves only the inner loop, so the folder is still closed.
                break;
            }
        }
        ::closedir(dir);
    }
    return holders;
}

} // namespace PortHolders
