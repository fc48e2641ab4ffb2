#include "DeadlineTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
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
    m_fallback = std::make_unique<QTimer>();
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback.get(), &QTimer::timeout, this, [this] {
        // Qt's timer may come a little early: wait out the rest, never tick before the deadline.
        if (m_active && nowNs() < m_deadlineNs)
            arm();
        else
            expired();
    });
}

DeadlineTimer::~DeadlineTimer()
{
    m_notifier.reset();
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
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
