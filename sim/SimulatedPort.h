#pragma once

#include "AdapterModel.h"
#include "Transcript.h"

#include "platform/CommControl.h"

#include <deque>
#include <functional>
#include <memory>

class DeadlineTimer;

namespace Quarvzt {

// The simulated adapter and bus inside the program: a communications control
// whose far side is an AdapterModel, on every system, with no device. What the
// host writes reaches the adapter, and its answers arrive, from the event
// loop; paced, every byte takes its wire time at 19200 baud both ways, and a
// write waits behind the bytes still on the line, as on a UART.
class SimulatedPort : public CommControl
{
    Q_OBJECT
public:
    static constexpr qint64 kByteTimeNs = 10 * 1'000'000'000LL / 19200;

    explicit SimulatedPort(QObject *parent = nullptr);
    ~SimulatedPort() override;

    AdapterModel &adapter() { return m_adapter; }
    // As PtySimulator's: the adapter changed where it lives.
    void configure(const std::function<void(AdapterModel &)> &change) { change(m_adapter); }
    void setPacing(bool paced) { m_paced = paced; }
    // The other bus master acts this often while the port is open; 0: never.
    void setBusEvents(int intervalMs);
    // The port numbers that lead to it, as a system's ports do; without a
    // locator every number does.
    void setLocator(PortLocator locator) { m_locator = std::move(locator); }
    // Called from the event loop with each command the adapter receives, each
    // answer it gives and each message it sends on its own.
    void setOnTranscript(std::function<void(const TranscriptEntry &)> handler) { m_onTranscript = std::move(handler); }

    bool PortOpen() const override { return m_open; }
    bool setPortOpen(bool open) override;
    void Output(const QByteArray &text) override;

protected:
    qint64 unsentBytes() const override;
    bool applyLineSettings() override { return true; }

private:
    struct Timed
    {
        QByteArray bytes;
        qint64 dueNs; // when its last byte has crossed the line
    };
    void step();
    void schedule();
    void answer(const QByteArray &bytes, qint64 fromNs);
    void tell(TranscriptEntry::Kind kind, const QByteArray &text, qint64 atNs);

    AdapterModel m_adapter;
    bool m_open = false;
    bool m_paced = false;
    std::deque<Timed> m_toAdapter; // written, crossing the line
    std::deque<Timed> m_toHost;    // answers, crossing the line
    qint64 m_hostLineFreeNs = 0;   // host to adapter
    qint64 m_adapterLineFreeNs = 0;
    DeadlineTimer *m_timer;
    DeadlineTimer *m_busTimer;
    PortLocator m_locator;
    std::function<void(const TranscriptEntry &)> m_onTranscript;
    QByteArray m_partial; // a command still coming
};

} // namespace Quarvzt
