#include "DeadlineTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

DeadlineTimer::DeadlineTimer(int intervalMs, QObject *parent) : QObject(parent), m_intervalMs(intervalMs)
{
#ifdef Q_OS_LINUX
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            uint64_t expirations = 0;
            // Nothing to read: the tick was dropped by a stop or a new start.
            if (::read(m_fd, &expirations, sizeof expirations) == sizeof expirations)
                expired();
        });
        return;
    }
#endif
#ifdef Q_OS_WIN
    // Before Windows 10 1803 there is no high-resolution timer; a plain one
    // would tick on the 15.6 ms system clock, so Qt's precise timer stands in.
    m_waitable = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (m_waitable) {
        // A synchronization timer: the wait that sees it signalled resets it.
        m_waitableDone = std::make_unique<QWinEventNotifier>(m_waitable);
        connect(m_waitableDone.get(), &QWinEventNotifier::activated, this, &DeadlineTimer::deadlineSeen);
        return;
    }
#endif
    m_fallback = std::make_unique<QTimer>();
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback.get(), &QTimer::timeout, this, &DeadlineTimer::deadlineSeen);
}

// Neither Qt's timer nor Windows' is bound to the steady clock: one may come a
// little early, or stem from a deadline since moved. The rest is waited out;
// the tick never comes before the deadline.
void DeadlineTimer::deadlineSeen()
{
    if (m_active && nowNs() < m_deadlineNs)
        arm();
    else
        expired();
}

DeadlineTimer::~DeadlineTimer()
{
    m_notifier.reset();
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
#ifdef Q_OS_WIN
    m_waitableDone.reset();
    if (m_waitable) {
        CancelWaitableTimer(m_waitable);
        CloseHandle(m_waitable);
    }
#endif
}

qint64 DeadlineTimer::nowNs()
{
    // The steady clock is CLOCK_MONOTONIC on Linux, the clock of the descriptor.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

bool DeadlineTimer::isExact()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

void DeadlineTimer::start()
{
    startFrom(nowNs());
}

void DeadlineTimer::startFrom(qint64 steadyNs)
{
    m_deadlineNs = steadyNs + qint64(m_intervalMs) * 1'000'000;
    m_active = true;
    arm();
}

void DeadlineTimer::stop()
{
    m_active = false;
    arm();
}

void DeadlineTimer::arm()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        // Setting the descriptor anew also clears an expiry not yet read.
        itimerspec due{};
        if (m_active) {
            // A zero value would disarm: a deadline already past is made 1 ns.
            const qint64 at = qMax<qint64>(m_deadlineNs, 1);
            due.it_value.tv_sec = time_t(at / 1'000'000'000);
            due.it_value.tv_nsec = long(at % 1'000'000'000);
        }
        ::timerfd_settime(m_fd, m_active ? TFD_TIMER_ABSTIME : 0, &due, nullptr);
        return;
    }
#endif
#ifdef Q_OS_WIN
    if (m_waitable) {
        if (!m_active) {
            // A tick already signalled is dropped where it is seen: m_active is false.
            CancelWaitableTimer(m_waitable);
            return;
        }
        // Relative, in 100 ns units: measured on the system's own steady clock.
        const qint64 left = m_deadlineNs - nowNs();
        LARGE_INTEGER due;
        due.QuadPart = -qMax<qint64>(1, (left + 99) / 100);
        if (!SetWaitableTimer(m_waitable, &due, 0, nullptr, nullptr, FALSE))
            QMetaObject::invokeMethod(this, &DeadlineTimer::deadlineSeen, Qt::QueuedConnection);
        return;
    }
#endif
    if (!m_active) {
        m_fallback->stop();
        return;
    }
    const qint64 left = m_deadlineNs - nowNs();
    m_fallback->start(left <= 0 ? 0 : int(qMax<qint64>(1, (left + 999'999) / 1'000'000)));
}

void DeadlineTimer::expired()
{
    if (!m_active)
        return;
    m_active = false;
    emit timeout();
}
