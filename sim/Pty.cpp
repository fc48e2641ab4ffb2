/*
 * Opens one end of a terminal line, either a new pseudo-terminal or an existing device, and moves
 * raw bytes over it. The descriptor does not block, so the read and write methods wait with
 * poll(). If opening fails, m_master stays -1, and the loops then end at once. The object owns its
 * descriptors.
 */
#include "Pty.h"

#include <QFile>

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

Pty::Pty()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_path = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Programs started meanwhile must not inherit the device and count as its holders.
    for (int fd : {m_master, m_slave})
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // Raw from the start, so nothing is echoed before the console sets the line up.
    termios t;
    ::tcgetattr(m_slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_slave, TCSANOW, &t);
}

Pty::Pty(const QString &device)
{
    // m_slave stays -1 here, so releaseDevice() has nothing to close. O_NOCTTY keeps the device
    // from becoming the process's controlling terminal.
    m_master = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        return;
    m_path = device;
    termios t;
    if (::tcgetattr(m_master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_master, TCSANOW, &t);
    }
}

Pty::~Pty()
{
    closeDevice();
}

void Pty::releaseDevice()
{
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

void Pty::closeDevice()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Marking both as closed lets the destructor run after an explicit call without closing a
    // descriptor twice.
    m_master = m_slave = -1;
}

void Pty::write(const QByteArray &bytes)
{
    // Returns once all bytes are taken: a short write goes on from done, and a full line is tried
    // again after at most 10 ms.
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

QByteArray Pty::readAvailable(int quietMs, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (m_master >= 0) {
        pollfd p{m_master, POLLIN, 0};
        // The first byte may take the whole timeout; after that a pause of quietMs ends the read.
        // The check below also ends a stream that never pauses.
        const int wait = got.isEmpty() ? int(timeoutMs - clock.elapsed()) : quietMs;
        if (!got.isEmpty() && clock.elapsed() >= timeoutMs)
            break;
        if (::poll(&p, 1, qMax(wait, 0)) <= 0 || !(p.revents & POLLIN))
            break;
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

QByteArray Pty::readExactly(int count, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (m_master >= 0 && got.size() < count && clock.elapsed() < timeoutMs) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(timeoutMs - clock.elapsed(), 0))) <= 0)
            break;
        char buf[4096];
        // Asks for no more than is missing, so later bytes stay in the line for the next call.
        const ssize_t n = ::read(m_master, buf, size_t(qMin<qsizetype>(sizeof buf, count - got.size())));
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

termios Pty::deviceSettings() const
{
    // Zeroed first, so a closed device gives all zeros.
    termios t{};
    ::tcgetattr(m_master, &t);
    return t;
}
