#pragma once

#include "AdapterModel.h"
#include "Pty.h"
#include "Transcript.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Plays the adapter on a pseudo-terminal from a thread of its own: the console
// opens devicePath() as its serial port. Records what it receives.
class PtySimulator
{
public:
    // One command as received: a whole line up to its CR, or a lone reset character.
    struct Command
    {
        QByteArray text;     // CR included
        int64_t firstByteNs; // steady clock
        int64_t lastByteNs;
    };
    struct Chunk
    {
        QByteArray bytes;
        int64_t atNs;
    };

    // 19200 baud, 10 bits on the wire per byte.
    static constexpr int64_t kByteTimeNs = 10 * 1'000'000'000LL / 19200;
    // When paced, the far side is read no further ahead than this, so a host
    // that writes faster than the line meets back-pressure, as from a UART.
    static constexpr size_t kPacedReadAhead = 16;
    // While no program has the device open, it is looked at this often.
    static constexpr int kHungUpLookMs = 20;

    PtySimulator();
    // Plays the adapter on an existing line's far end (see Pty(device)).
    explicit PtySimulator(const QString &device);
    ~PtySimulator();
    PtySimulator(const PtySimulator &) = delete;
    PtySimulator &operator=(const PtySimulator &) = delete;

    bool isOpen() const { return m_pty.isOpen(); }
    QString devicePath() const { return m_pty.devicePath(); }

    // Changes the adapter's behaviour; runs under the simulator's lock.
    void configure(const std::function<void(AdapterModel &)> &change);
    void setPacing(bool paced);               // bytes take their wire time both ways
    void setSplit(int chunkBytes, int gapMs); // answers go out in pieces
    void send(const QByteArray &raw);         // unsolicited bytes, as they stand
    void setBusEvents(int intervalMs);        // the other bus master acts this often; 0: never
    // The other bus master asks for slave data back to back, as fast as the line
    // allows (at wire speed when paced), until it is turned off.
    void setFlood(bool on);
    size_t floodRequests() const; // sent so far

    std::vector<Command> commands() const;
    size_t commandCount() const;
    std::vector<Command> takeCommands(); // what has come, and forget it (and the raw record)
    std::vector<Chunk> sentChunks() const;     // each write to the console, timed after it
    QByteArray receivedBytes() const;
    bool waitForCommands(size_t count, int timeoutMs) const;
    void clearRecords();
    void recordSent(bool on); // off by default: a long burst would fill memory
    void closeDevice(); // the adapter goes away
    // The simulator on its own: the device side is left to the program that
    // opens it (a held one would be another program on the port). While none
    // has it open, what the adapter sends is lost, as on an unplugged cable.
    void releaseDevice();

    static int64_t nowNs();

    // Called (on the simulator's thread) with each command, after it has been answered.
    void setOnCommand(std::function<void(const Command &)> handler);

    // The adapter's side of the conversation, as it happens: each command it
    // receives, each answer it gives and each message it sends on its own.
    using TranscriptEntry = ::TranscriptEntry;
    // Called on the simulator's thread, or on the thread that calls send().
    void setOnTranscript(std::function<void(const TranscriptEntry &)> handler);

private:
    void start();
    void run();
    void wake();
    void queueOutput(const QByteArray &bytes, int64_t notBeforeNs);

    Pty m_pty;
    int m_wakeFds[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;

    AdapterModel m_model;
    bool m_paced = false;
    int m_splitBytes = 0;
    int m_splitGapMs = 0;

    struct Pending { char byte; int64_t dueNs; };
    std::deque<Pending> m_incoming;
    std::deque<Pending> m_outgoing;
    int64_t m_lastIncomingNs = 0;
    int64_t m_lastOutgoingNs = 0;

    std::vector<Command> m_commands;
    std::vector<Chunk> m_chunks;
    std::vector<Chunk> m_sent;
    bool m_recordSent = false;
    int m_busIntervalMs = 0;
    std::function<void(const Command &)> m_onCommand;
    std::function<void(const TranscriptEntry &)> m_onTranscript;
    bool m_flood = false;
    size_t m_floodRequests = 0;
    int64_t m_nextBusEventNs = 0;
    QByteArray m_partial;
    int64_t m_partialStartNs = 0;
};
