#pragma once

#include "Transcript.h"

#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class PtySimulator;
class QPlainTextEdit;
class QTimer;
namespace Quarvzt {
class SimulatedPort;
}

// The demo's second window: the simulated adapter's side of the conversation
// as it happens, one line for each command it receives and each answer and
// message it sends, with the time and what it means. Read-only, selectable
// and copyable; it follows the newest line.
class ConversationWindow : public QWidget
{
    Q_OBJECT
public:
    // New lines are shown together this often, so a fast Auto Repeat costs
    // one repaint per batch rather than one per line.
    static constexpr int kBatchMs = 50;
    // The oldest lines go beyond this, so hours of Auto Repeat fit in memory.
    static constexpr int kMaxLines = 20000;

    explicit ConversationWindow(QWidget *parent = nullptr);
    ~ConversationWindow() override;

    // Shows what sim receives and sends from now on, for as long as both exist,
    // whichever goes first.
#ifndef Q_OS_WIN
    void attach(PtySimulator &sim);
#endif
    void attach(Quarvzt::SimulatedPort &sim);
    // Safe from any thread; the line appears within kBatchMs.
    void add(const TranscriptEntry &entry);

    QPlainTextEdit *lines() const { return m_lines; }

    // One line of the window: time, direction, the text as on the wire
    // (control characters as <CR>, <DC2> or <XX>) and what it means.
    static QString format(const TranscriptEntry &entry, const QDateTime &at);
    static QString meaning(const TranscriptEntry &entry);

private:
    // What a simulator calls, from any thread.
    std::function<void(const TranscriptEntry &)> sink();
    void showPending();
    QDateTime wallClock(int64_t steadyNs) const;

    QPlainTextEdit *m_lines = nullptr;
    QTimer *m_batch = nullptr;
    bool m_follow = true;
    // What the simulator's thread calls: the window while it exists.
    struct Sink
    {
        std::mutex mutex;
        ConversationWindow *window = nullptr;
    };
    std::shared_ptr<Sink> m_sink;
    int64_t m_steadyOrigin = 0;
    QDateTime m_wallOrigin;
    std::mutex m_mutex;
    std::vector<TranscriptEntry> m_pending;
};
