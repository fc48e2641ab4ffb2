#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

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

// A live process, other than this one, named in a lock file of the device.
Holder lockFileHolder(const QString &device, const QStringList &directories = lockDirectories());

// Takes an exclusive flock() and an exclusive open-file-description record
// lock on the open descriptor; false when another holder has either.
bool takeDescriptorLocks(int fd);

// Other processes that have the device open, as far as /proc shows them.
QList<Holder> processesWithDeviceOpen(const QString &device, const QString &procDir = QStringLiteral("/proc"));

} // namespace PortHolders
