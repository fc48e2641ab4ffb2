#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <utility>

// Who else holds a serial device, by each convention in common use on Linux:
// UUCP lock files, advisory locks on the descriptor, the tty's exclusive mode
// and plain open descriptors. Only processes the system lets us see are named.
namespace PortHolders {

struct Holder
{
    pid_t pid = 0;
    QString name; // the program's name, as the kernel gives it

    QString describe() const;
};

// The folders where lock files "LCK..<device name>" are kept.
QStringList lockDirectories();

// The names a lock file of the device may have: "/dev/ttyUSB0" is locked as
// "LCK..ttyUSB0"; a device in a subfolder of /dev ("/dev/pts/3") as
// "LCK..pts_3" (the first, which Qt programs look for too) or "LCK..3".
QStringList lockFileNames(const QString &device);

// A lock file is longer than this only when it is no lock file (Qt's, the
// longest in use, holds a process number, a program name, a host name and two
// machine ids: a few hundred bytes at most).
constexpr qint64 kMaxLockFileBytes = 1024;

// What the lock files of a device say. Anyone may write to some of the lock
// folders, so a lock file is read without ever blocking or following a link:
// only a regular file of at most kMaxLockFileBytes is read. A lock of a
// process that has ended is removed; anything else that is not a lock of a
// live process is refused, with the file and what is wrong with it.
struct LockCheck
{
    enum class Outcome { Free, Held, Refused };
    Outcome outcome = Outcome::Free;
    Holder holder;   // Held
    QString problem; // Refused: names the file, e.g. "the lock file /tmp/LCK..ttyS0 is empty"
};
LockCheck checkLockFiles(const QString &device, const QStringList &directories = lockDirectories());

// The process a lock file's content names, in each format in use: ASCII
// (HDB style, padded or not, or the first line of a longer record) or the
// oldest, a binary int of 4 bytes. 0 when it names none; problem says why.
pid_t pidInLockFile(const QByteArray &content, QString *problem = nullptr);

// Our own lock file of an open device, created exclusively in the first lock
// folder we may write to; removed on release only while it is still ours.
class OwnLock
{
public:
    OwnLock() = default;
    ~OwnLock() { release(); }
    OwnLock(const OwnLock &) = delete;
    OwnLock &operator=(const OwnLock &) = delete;
    OwnLock(OwnLock &&other) noexcept { *this = std::move(other); }
    OwnLock &operator=(OwnLock &&other) noexcept;

    // False when another lock file of that name appeared meanwhile. Where no
    // lock folder can be written to, there is no lock file and it succeeds:
    // the device's own locks still hold.
    bool take(const QString &device, const QStringList &directories = lockDirectories());
    void release();
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1; // the file we made, to know it is still ours
};

// Takes an exclusive flock() and an exclusive open-file-description record
// lock on the open descriptor; false when another holder has either.
bool takeDescriptorLocks(int fd);

// Other processes that have the device open, as far as /proc shows them.
QList<Holder> processesWithDeviceOpen(const QString &device, const QString &procDir = QStringLiteral("/proc"));

} // namespace PortHolders
