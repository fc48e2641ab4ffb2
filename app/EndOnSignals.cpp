/*
 * Carries a signal out of its handler, where few calls are allowed, into the event loop.
 * onSignal() writes the signal's number as one byte to a socket pair, the notifier wakes take(),
 * and take() quits the loop; finish() is for afterwards. The pair is at file scope because a
 * handler is given no object, so only one instance may exist at a time.
 */
#include "EndOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int s_fds[2] = {-1, -1};

void onSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(s_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

EndOnSignals::EndOnSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_fds) != 0) {
        qWarning("signals cannot end the program cleanly: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndOnSignals::take);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

EndOnSignals::~EndOnSignals()
{
    if (!m_notifier)
        return;
    // The handlers go first, so that none writes to a closed descriptor.
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
    delete m_notifier;
    ::close(s_fds[0]);
    ::close(s_fds[1]);
    s_fds[0] = s_fds[1] = -1;
}

void EndOnSignals::take()
{
    unsigned char byte = 0;
    while (::read(s_fds[1], &byte, 1) == 1) {
        // The first signal decides how the program ends; later ones are only drained.
        if (!m_caught)
            m_caught = byte;
    }
    if (m_caught)
        QCoreApplication::quit();
}

int EndOnSignals::finish(int code) const
{
    if (!m_caught)
        return code;
    // The default action normally ends the process at raise(), with no destructors run. Otherwise
    // SIGTERM, 15, returns 143.
    std::signal(m_caught, SIG_DFL);
    std::raise(m_caught);
    return 128 + m_caught;
}
