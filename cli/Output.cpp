/*
 * Sends bytes to the standard output and remembers the first failure, after which later writes are
 * dropped. guardStandardDescriptors() has to run before the first write, since it notes a missing
 * output that write() must report.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Output {

namespace {
bool g_closed = false; // the caller gave no standard output
QString g_failure;
} // namespace

void guardStandardDescriptors()
{
#ifndef Q_OS_WIN
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() takes the lowest free number, which is usually fd itself; otherwise the
        // descriptor is moved there and the spare closed.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
        if (fd == 1)
            g_closed = true;
    }
#endif
}

void write(const QByteArray &bytes)
{
    if (!g_failure.isEmpty())
        return;
    if (g_closed) {
        g_failure = QString::fromLocal8Bit(std::strerror(EBADF));
        return;
    }
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
        || std::fflush(stdout) != 0) {
        g_failure = QString::fromLocal8Bit(std::strerror(errno));
    }
}

QString failure()
{
    return g_failure;
}

} // namespace Output
