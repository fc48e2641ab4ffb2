#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
class QTimer;
class QWinEventNotifier;

// A single-shot timer that ticks at an absolute deadline on the steady clock,
// however long the event loop was busy before it slept. On Linux the event
// loop waits on a timer descriptor, to well under a millisecond; on Windows on
// a high-resolution waitable timer, to about a millisecond, without the
// multimedia timer (and its thread and system-wide 1 ms tick) that Qt's
// precise timer stands on; elsewhere Qt's precise timer stands in.
//
// Each start gives at most one tick; a stop drops the tick, also one that is
// due but not yet handled.
class DeadlineTimer : public QObject
{
    Q_OBJECT
public:
    explicit DeadlineTimer(int intervalMs, QObject *parent = nullptr);
    ~DeadlineTimer() override;

    int interval() const { return m_intervalMs; }
    void setInterval(int ms) { m_intervalMs = ms; }
    bool isActive() const { return m_active; }

    // Due the interval from now.
    void start();
    // Due the interval after a moment that has passed (nowNs() then), such as
    // the arrival of what the timer waits after.
    void startFrom(qint64 steadyNs);
    void stop();
    qint64 deadlineNs() const { return m_deadlineNs; }

    static qint64 nowNs();
    // Whether ticks come from a timer descriptor, to well under a millisecond.
    static bool isExact();

signals:
    void timeout();

private:
    void arm();
    void deadlineSeen();
    void expired();

    int m_intervalMs;
    bool m_active = false;
    qint64 m_deadlineNs = 0;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
#ifdef Q_OS_WIN
    void *m_waitable = nullptr; // the timer's handle
    std::unique_ptr<QWinEventNotifier> m_waitableDone;
#endif
    std::unique_ptr<QTimer> m_fallback;
};
