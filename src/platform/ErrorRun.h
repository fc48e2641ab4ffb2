#pragma once

#include <QElapsedTimer>

// Port errors in a rapid run: a device that has vanished repeats its error at
// once, over and over, while a live one errs now and then. kLimit errors within
// kWindowMs mean the device is gone.
class ErrorRun
{
public:
    static constexpr int kLimit = 50;
    static constexpr qint64 kWindowMs = 1000;

    // Counts an error at that moment; true when it completes a run.
    bool count(qint64 nowMs)
    {
        if (m_count == 0 || nowMs - m_startMs > kWindowMs) {
            m_startMs = nowMs;
            m_count = 0;
        }
        return ++m_count >= kLimit;
    }
    // Counts an error now.
    bool countNow()
    {
        if (!m_clock.isValid())
            m_clock.start();
        return count(m_clock.elapsed());
    }
    void reset() { m_count = 0; }

private:
    QElapsedTimer m_clock;
    qint64 m_startMs = 0;
    int m_count = 0;
};
