/*
 * Carries bytes between the host and an AdapterModel on the event loop, through two queues whose
 * entries hold the time at which they are due. Output() fills one queue and answer() the other;
 * schedule() aims m_timer at the earlier front, and step() delivers what is due and schedules
 * again. Bus events come from a second timer and join the same queue as the answers. Nothing here
 * takes a lock, so calls belong on the object's own thread.
 */
#include "SimulatedPort.h"

#include "platform/DeadlineTimer.h"

#include <algorithm>

namespace Quarvzt {

SimulatedPort::SimulatedPort(QObject *parent)
    : CommControl(parent), m_timer(new DeadlineTimer(0, this)), m_busTimer(new DeadlineTimer(0, this))
{
    connect(m_timer, &DeadlineTimer::timeout, this, &SimulatedPort::step);
    connect(m_busTimer, &DeadlineTimer::timeout, this, [this] {
        if (!m_open)
            return;
        const QByteArray event = m_adapter.nextBusEvent();
        if (!event.isEmpty()) {
            const qint64 now = DeadlineTimer::nowNs();
            answer(event, now);
            tell(TranscriptEntry::Kind::Event, event, now);
        }
        // Started again even when the model had no event to give, so a quiet turn does not end the
        // series.
        m_busTimer->start();
    });
}

SimulatedPort::~SimulatedPort() = default;

void SimulatedPort::setBusEvents(int intervalMs)
{
    m_busTimer->stop();
    m_busTimer->setInterval(intervalMs);
    if (intervalMs > 0 && m_open)
        m_busTimer->start();
}

bool SimulatedPort::setPortOpen(bool open)
{
    if (open == m_open)
        return true;
    if (open && m_locator && findDevice(m_locator).isEmpty())
        return false;
    m_open = open;
    m_partial.clear();
    m_toAdapter.clear();
    m_toHost.clear();
    m_timer->stop();
    if (open && m_busTimer->interval() > 0)
        m_busTimer->start();
    else
        m_busTimer->stop();
    return true;
}

void SimulatedPort::Output(const QByteArray &text)
{
    if (!m_open || text.isEmpty())
        return;
    const qint64 now = DeadlineTimer::nowNs();
    qint64 due = now;
    if (m_paced) {
        // A write starts when the line is free, or now if it is idle. At 520833 ns a byte, three
        // bytes on an idle line are due after 1562499 ns, and one more written at once is due at
        // 2083332 ns.
        m_hostLineFreeNs = std::max(m_hostLineFreeNs, now) + text.size() * kByteTimeNs;
        due = m_hostLineFreeNs;
    }
    m_toAdapter.push_back({text, due});
    schedule();
}

qint64 SimulatedPort::unsentBytes() const
{
    qint64 n = 0;
    for (const Timed &t : m_toAdapter)
        n += t.bytes.size();
    return n;
}

void SimulatedPort::answer(const QByteArray &bytes, qint64 fromNs)
{
    qint64 due = fromNs;
    if (m_paced) {
        m_adapterLineFreeNs = std::max(m_adapterLineFreeNs, fromNs) + bytes.size() * kByteTimeNs;
        due = m_adapterLineFreeNs;
    }
    m_toHost.push_back({bytes, due});
    schedule();
}

void SimulatedPort::tell(TranscriptEntry::Kind kind, const QByteArray &text, qint64 atNs)
{
    if (m_onTranscript)
        m_onTranscript({kind, text, atNs});
}

// The next thing due, whichever way it crosses.
void SimulatedPort::schedule()
{
    qint64 next = -1;
    if (!m_toAdapter.empty())
        next = m_toAdapter.front().dueNs;
    if (!m_toHost.empty())
        next = next < 0 ? m_toHost.front().dueNs : std::min(next, m_toHost.front().dueNs);
    if (next < 0) {
        m_timer->stop();
        return;
    }
    m_timer->setInterval(0);
    m_timer->startFrom(next);
}

void SimulatedPort::step()
{
    const qint64 now = DeadlineTimer::nowNs();
    while (m_open && !m_toAdapter.empty() && m_toAdapter.front().dueNs <= now) {
        // Taken off the queue before it is worked on, because the transcript handler is outside
        // code and may close the port, which clears the queue.
        const Timed t = m_toAdapter.front();
        m_toAdapter.pop_front();
        for (const char c : t.bytes) {
            m_partial += c;
            if (c == '\r' || c == '\x12') {
                // Told before the model takes the character, so the transcript shows a command
                // ahead of its answer.
                tell(TranscriptEntry::Kind::Command, m_partial, t.dueNs);
                m_partial.clear();
            }
            const QByteArray reply = m_adapter.take(c);
            if (!reply.isEmpty()) {
                // Timed from when the command was due, not from now, so a timer that fires late
                // adds no delay to the paced line.
                answer(reply, t.dueNs);
                tell(TranscriptEntry::Kind::Answer, reply, t.dueNs);
            }
        }
    }
    QByteArray arrived;
    while (m_open && !m_toHost.empty() && m_toHost.front().dueNs <= now) {
        arrived += m_toHost.front().bytes;
        m_toHost.pop_front();
    }
    // Emitted once, after the queue has been emptied of what is due: a slot may write again or
    // close the port, hence the second look at m_open below.
    if (!arrived.isEmpty())
        emit Received(arrived);
    if (m_open)
        schedule();
}

} // namespace Quarvzt
