/*
 * Runs an AdapterModel on a pseudo-terminal or device in a thread of its own. Bytes from the host
 * wait in m_incoming until they are due and then go to the model; its answers, bus events and
 * send() go through queueOutput() into m_outgoing, which the same thread writes out as bytes fall
 * due. The other methods share this state under m_mutex, and where a change must take effect at
 * once they write to a pipe that ends the thread's wait. Handlers are called without the lock.
 */
#include "PtySimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

// Due times and recorded times all come from this steady clock, so a change of the system time
// does not disturb them.
int64_t PtySimulator::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

PtySimulator::PtySimulator()
{
    start();
}

PtySimulator::PtySimulator(const QString &device) : m_pty(device)
{
    start();
}

// The thread starts last, when the pipe it waits on exists. If the device or the pipe could not be
// opened there is no thread, which is why the joins check joinable().
void PtySimulator::start()
{
    if (!m_pty.isOpen())
        return;
    if (::pipe(m_wakeFds) != 0)
        return;
    // The thread empties the pipe by reading until nothing is left, and wake() must not hang on a
    // full pipe; both need non-blocking ends.
    for (int fd : m_wakeFds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

// The pipe is closed only after the join, since the thread still polls it. Handlers run on that
// thread, so none of them may destroy this object.
PtySimulator::~PtySimulator()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_wakeFds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PtySimulator::wake()
{
    if (m_wakeFds[1] >= 0) {
        const char b = 0;
        // A failed write to a full pipe does not matter: the bytes already in it wake the thread.
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFds[1], &b, 1);
    }
}

// The change runs under the lock, so it must not call this object's other locking methods; the
// mutex is not recursive and they would deadlock.
void PtySimulator::configure(const std::function<void(AdapterModel &)> &change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_model);
}

// Applies to bytes queued from now on; those already waiting keep their due times.
void PtySimulator::setPacing(bool paced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paced = paced;
}

void PtySimulator::setSplit(int chunkBytes, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_splitBytes = std::max(0, chunkBytes);
    m_splitGapMs = std::max(0, gapMs);
}

void PtySimulator::send(const QByteArray &raw)
{
    std::function<void(const TranscriptEntry &)> onTranscript;
    // The time is taken before the lock, so waiting for the thread does not delay the bytes' due
    // time.
    const int64_t at = nowNs();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queueOutput(raw, at);
        onTranscript = m_onTranscript;
    }
    wake();
    // Called on the sender's own thread and after unlocking, so the handler may use this object.
    if (onTranscript)
        onTranscript({TranscriptEntry::Kind::Event, raw, at});
}

// Under the lock.
void PtySimulator::queueOutput(const QByteArray &bytes, int64_t notBeforeNs)
{
    // New bytes start no earlier than the last one queued, so messages never mix and run() need
    // only look at the front of the queue.
    int64_t at = std::max(notBeforeNs, m_lastOutgoingNs);
    for (int i = 0; i < bytes.size(); ++i) {
        // With chunks of 4 and a gap of 10 ms, ten unpaced bytes fall due as 4 at once, 4 after 10
        // ms and 2 after 20 ms. Pacing adds a byte time for each byte on top.
        if (m_splitBytes > 0 && i > 0 && i % m_splitBytes == 0)
            at += int64_t(m_splitGapMs) * 1'000'000;
        if (m_paced)
            at += kByteTimeNs;
        m_outgoing.push_back({bytes[i], at});
    }
    m_lastOutgoingNs = at;
}

std::vector<PtySimulator::Command> PtySimulator::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// Takes and clears in one step, so no command is lost between the two. The received bytes are
// dropped as well; the sent chunks stay.
std::vector<PtySimulator::Command> PtySimulator::takeCommands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Command> taken;
    taken.swap(m_commands);
    m_chunks.clear();
    return taken;
}

size_t PtySimulator::commandCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands.size();
}

std::vector<PtySimulator::Chunk> PtySimulator::sentChunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void PtySimulator::recordSent(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordSent = on;
}

void PtySimulator::setBusEvents(int intervalMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busIntervalMs = std::max(0, intervalMs);
        // The first event comes a full interval from now. The wake makes the thread work out its
        // wait again; otherwise it could sleep past it.
        m_nextBusEventNs = nowNs() + int64_t(m_busIntervalMs) * 1'000'000;
    }
    wake();
}

void PtySimulator::setFlood(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flood = on;
    }
    wake();
}

void PtySimulator::setOnCommand(std::function<void(const Command &)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onCommand = std::move(handler);
}

void PtySimulator::setOnTranscript(std::function<void(const TranscriptEntry &)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onTranscript = std::move(handler);
}

size_t PtySimulator::floodRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_floodRequests;
}

QByteArray PtySimulator::receivedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray all;
    for (const Chunk &c : m_chunks)
        all += c.bytes;
    return all;
}

// Counts all commands recorded since the last clearing, so it returns at once if there are enough
// already; false means the time ran out.
bool PtySimulator::waitForCommands(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_commands.size() >= count; });
}

// A command that has only partly arrived is kept, and is recorded whole once it ends.
void PtySimulator::clearRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
    m_chunks.clear();
    m_sent.clear();
}

// Joins before closing, because run() holds the descriptor's number and could otherwise use it
// after it was closed or reused. The thread does not start again. Not to be called from a handler,
// which would wait for itself.
void PtySimulator::closeDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    m_pty.closeDevice();
}

void PtySimulator::releaseDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pty.releaseDevice();
}

// Each pass works out the next deadline under the lock, waits without it, then reads, runs the
// model and writes under the lock again, and calls the handlers last.
void PtySimulator::run()
{
    const int master = m_pty.masterFd();
    for (;;) {
        int64_t timeoutNs = -1;
        bool wantWrite = false;
        bool wantRead = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            const int64_t now = nowNs();
            // Adds one request per pass, and only while fewer than 32 bytes wait, so a slow host
            // does not make the queue grow without end.
            if (m_flood && m_outgoing.size() < 32) {
                queueOutput(m_model.slaveTransmitRequest(), now);
                ++m_floodRequests;
            }
            // When paced, bytes beyond the read-ahead stay in the pseudo-terminal, so the host
            // feels the slow line instead of having everything taken at once.
            wantRead = !m_paced || m_incoming.size() < kPacedReadAhead;
            int64_t next = INT64_MAX;
            if (!m_incoming.empty())
                next = std::min(next, m_incoming.front().dueNs);
            if (!m_outgoing.empty()) {
                next = std::min(next, m_outgoing.front().dueNs);
                // Room to write is asked for only when a byte is due; a writable line would
                // otherwise end each wait at once.
                wantWrite = m_outgoing.front().dueNs <= now;
            }
            if (m_busIntervalMs > 0)
                next = std::min(next, m_nextBusEventNs);
            // Without any deadline timeoutNs stays -1, and the wait lasts until a byte arrives or
            // wake() is called.
            if (next != INT64_MAX)
                timeoutNs = std::max<int64_t>(0, next - now);
        }

        pollfd fds[2] = {{master, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {m_wakeFds[0], POLLIN, 0}};
        timespec wait{timeoutNs / 1'000'000'000, timeoutNs % 1'000'000'000};
        ::ppoll(fds, 2, timeoutNs < 0 ? nullptr : &wait, nullptr);
        // Bytes that were sent before the hang-up are still read first.
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) {
            // No program has the device open: nothing to read, nobody to hear
            // what is sent. Look again now and then rather than spin.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_outgoing.clear();
            }
            // A hang-up is reported whether asked for or not, so the main wait would return at
            // once. Waiting on the pipe alone still lets a stop or a send through.
            pollfd wakeOnly{m_wakeFds[0], POLLIN, 0};
            ::poll(&wakeOnly, 1, kHungUpLookMs);
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeFds[0], drain, sizeof drain) > 0) {
            }
        }

        std::vector<Command> completed;
        std::function<void(const Command &)> onCommand;
        std::vector<TranscriptEntry> transcript;
        std::function<void(const TranscriptEntry &)> onTranscript;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Looks again, since a stop may have come during the wait.
            if (m_stop)
                return;
            if (fds[0].revents & POLLIN) {
                char buf[4096];
                const size_t room = m_paced ? kPacedReadAhead : sizeof buf;
                const ssize_t n = ::read(master, buf, room);
                if (n > 0) {
                    const int64_t at = nowNs();
                    m_chunks.push_back({QByteArray(buf, int(n)), at});
                    for (ssize_t i = 0; i < n; ++i) {
                        // XON and XOFF are flow control, taken by the line, not commands.
                        if (buf[i] == '\x11' || buf[i] == '\x13')
                            continue;
                        int64_t due = at;
                        // Spaces the bytes of one read as a real line would: three bytes arriving
                        // together are due one, two and three byte times later.
                        if (m_paced)
                            due = std::max(at, m_lastIncomingNs) + kByteTimeNs;
                        m_lastIncomingNs = due;
                        m_incoming.push_back({buf[i], due});
                    }
                    m_changed.notify_all();
                }
            }

            const int64_t now = nowNs();
            while (!m_incoming.empty() && m_incoming.front().dueNs <= now) {
                const Pending p = m_incoming.front();
                m_incoming.pop_front();
                if (m_partial.isEmpty())
                    m_partialStartNs = p.dueNs;
                m_partial += p.byte;
                // The ending byte is kept in the recorded command.
                if (p.byte == '\r' || p.byte == '\x12') {
                    completed.push_back({m_partial, m_partialStartNs, p.dueNs});
                    m_commands.push_back(completed.back());
                    transcript.push_back({TranscriptEntry::Kind::Command, m_partial, p.dueNs});
                    m_partial.clear();
                }
                // The model gets each byte after the command is recorded, so the transcript shows
                // a command before its answer.
                const QByteArray reply = m_model.take(p.byte);
                if (!reply.isEmpty()) {
                    queueOutput(reply, now);
                    transcript.push_back({TranscriptEntry::Kind::Answer, reply, now});
                }
            }
            if (!completed.empty()) {
                m_changed.notify_all();
                onCommand = m_onCommand;
            }

            if (m_busIntervalMs > 0 && now >= m_nextBusEventNs) {
                // Counted from now and not from the missed time, so a delay does not cause a burst
                // of events.
                m_nextBusEventNs = now + int64_t(m_busIntervalMs) * 1'000'000;
                const QByteArray event = m_model.nextBusEvent();
                if (!event.isEmpty()) {
                    queueOutput(event, now);
                    transcript.push_back({TranscriptEntry::Kind::Event, event, now});
                }
            }
            if (!transcript.empty())
                onTranscript = m_onTranscript;

            QByteArray out;
            constexpr int kMaxWrite = 4096; // what a pty takes at once; more would only be put back
            while (!m_outgoing.empty() && m_outgoing.front().dueNs <= now && out.size() < kMaxWrite) {
                out += m_outgoing.front().byte;
                m_outgoing.pop_front();
                // A gap or a byte time ahead ends this write.
                if (!m_outgoing.empty() && m_outgoing.front().dueNs > now)
                    break;
            }
            if (!out.isEmpty()) {
                const ssize_t n = ::write(master, out.constData(), size_t(out.size()));
                const ssize_t written = n < 0 ? 0 : n;
                if (written > 0 && m_recordSent)
                    m_sent.push_back({out.left(int(written)), nowNs()});
                // Puts back what was not taken, last byte first, to keep the order: if only A of
                // ABCD went out, D, C and B are pushed and BCD is next. They are due at once.
                for (ssize_t i = out.size() - 1; i >= written; --i)
                    m_outgoing.push_front({out[int(i)], now});
            }
        }
        // With the lock released, handlers may call send() or configure(). The model's answer may
        // already be written by now, and a slow handler holds up the whole simulation.
        if (onCommand) {
            for (const Command &c : completed)
                onCommand(c);
        }
        if (onTranscript) {
            for (const TranscriptEntry &e : transcript)
                onTranscript(e);
        }
    }
}
