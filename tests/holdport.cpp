// Another program holding a serial port, in one of the ways programs do:
//   qt        opens it as Qt Serial Port does (lock file, exclusive mode)
//   flock     opens it and takes an advisory lock on the descriptor
//   exclusive opens it and sets the terminal's exclusive mode
//   plain     opens it, nothing more
//   lockfile  writes a UUCP lock file for it and does not open it
// Says "held" once it holds the port, and keeps it until its input closes.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int openDevice(const QString &device)
{
    return ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QByteArray mode = argv[1];
    const QString device = QString::fromLocal8Bit(argv[2]);
    QSerialPort port;
    QString lockFile;
    int fd = -1;
    bool held = false;
    if (mode == "qt") {
        port.setPortName(device);
        held = port.open(QIODevice::ReadWrite);
    } else if (mode == "flock") {
        fd = openDevice(device);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else if (mode == "exclusive") {
        fd = openDevice(device);
        held = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
    } else if (mode == "plain") {
        fd = openDevice(device);
        held = fd >= 0;
    } else if (mode == "lockfile") {
        QString name = device.mid(device.startsWith(QLatin1String("/dev/")) ? 5 : 0);
        lockFile = QStringLiteral("/var/lock/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
        QFile lock(lockFile);
        held = lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                && lock.write(QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n') > 0;
        if (!held)
            lockFile.clear();
    } else {
        return 2;
    }
    if (!held) {
        std::printf("failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    if (!lockFile.isEmpty())
        QFile::remove(lockFile);
    // Let go of as Qt Serial Port does: a pseudo-terminal would keep the mode
    // after the close, for as long as its far side is open.
    if (mode == "exclusive")
        ::ioctl(fd, TIOCNXCL);
    if (fd >= 0)
        ::close(fd);
    return 0;
}
