#pragma once

#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <functional>

// CPU time of the whole process so far, in seconds.
inline double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the event loop until check() holds or timeoutMs has passed, looking
// again whenever changed is raised and, with lookMs > 0, that often too.
// (QTest::qWaitFor sleeps in 10 ms slices between its looks, which would hold
// back a 25 ms timer; without lookMs nothing but the work itself wakes the loop.)
template <typename Sender, typename Signal>
bool runEventLoopUntil(const std::function<bool()> &check, int timeoutMs, const Sender *sender, Signal changed,
                       int lookMs = 0)
{
    if (check())
        return true;
    QEventLoop loop;
    auto test = [&] {
        if (check())
            loop.quit();
    };
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, test);
    if (lookMs > 0)
        look.start(lookMs);
    if (sender)
        QObject::connect(sender, changed, &loop, test);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return check();
}

inline bool runEventLoopUntil(const std::function<bool()> &check, int timeoutMs, int lookMs = 20)
{
    return runEventLoopUntil(check, timeoutMs, static_cast<const QTimer *>(nullptr), &QTimer::timeout, lookMs);
}
