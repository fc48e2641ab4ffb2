#pragma once

#include "Answer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CommControl;
class QEventLoop;

namespace Quarvzt {

class Link;

// How one master operation ended.
struct Outcome
{
    enum class Status {
        Ok,
        NotAcknowledged, // /SNA: no device answered at that address
        Busy,            // /I81, after the retries
        ArbitrationLoss, // /I83, after the retries
        BusError,        // /I84
        BusTimeOut,      // /I85
        TimedOut,        // the adapter did not answer within the time-out
        PortLost,        // the device went away
        Refused,         // the adapter refused the command (/I89, /I8F, /I90 or another line)
        NotOpen,         // no link
        WrongLength,     // a read answered with another number of bytes than asked for
        Interrupted,     // the program was asked to stop (Ctrl+C) before it ended
    };
    Status status = Status::Ok;
    QByteArray data;  // what was read
    int retries = 0;  // operations repeated after busy or arbitration loss
    qint64 startNs = 0;
    qint64 endNs = 0; // steady clock
    QString detail;   // the adapter's line, or what the system said
    bool unanswered = false; // the command went out and how it ended is not known

    bool ok() const { return status == Status::Ok; }
};

// Something the adapter reports on its own, between or during operations.
struct SlaveEvent
{
    enum class Kind {
        SlaveReceive,        // /SRC: another master wrote the data to our own address
        GeneralCall,         // /GRC
        SlaveTransmitRequest, // /STR: answered at once with the slave data
        SlaveTransmitComplete, // /STC
        SlaveTransmitNotActive, // /I8A
    };
    Kind kind;
    QByteArray data; // received; for a request, the bytes answered
    qint64 atNs;
};

// The adapter for programs without a window: each call returns when its
// outcome is known, running the calling thread's event loop meanwhile (so it
// must not be called from inside another wait of the same session). Master
// operations retry on busy and arbitration loss as the console does; slave
// transmit requests are answered at once with the slave data, during an
// operation or while listening. Addresses are the adapter's 8-bit form (the
// 7-bit address shifted left, R/W bit 0).
//
// The protocol numbers nothing, so an answer belongs to the operation that
// waits when it arrives; one that arrives when none waits is dropped. After
// an operation that may still be answered (no answer in time, a wait ended by
// an interruption, or a transmit-then-receive that ended before its receive
// half), the next one
// first sends the open sequence again and waits for its /OCC: the reset makes
// the adapter forget the old command, and what arrives before the /OCC is
// dropped. A run whose operations are all answered never pays for it.
class Session : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetryDelayMs = 500;
    static constexpr int kTimeOutMs = 5000;
    // The most one master operation moves: the console's bounds.
    static constexpr int kMaxWrite = 99;
    static constexpr int kMaxRead = 100;
    // The wire time of the longest answer (/MRC and kMaxRead bytes, CR) at
    // 19200 baud, 10 bits a byte, rounded up.
    static constexpr int kLongestAnswerMs = (4 + 3 * kMaxRead + 1) * 10 * 1000 / 19200 + 1;

    explicit Session(std::unique_ptr<CommControl> port, QObject *parent = nullptr);
    ~Session() override;

    CommControl *port() const;
    void setRetries(int retries) { m_retries = retries; }
    int retries() const { return m_retries; }
    void setTimeOutMs(int ms) { m_timeOutMs = ms; }
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }
    void setSlaveData(const QByteArray &bytes) { m_slaveData = bytes; }
    // Asked before each operation and every kInterruptCheckMs of every wait;
    // once it says true, the wait and the call end (Interrupted), and so does
    // every call after, at once, until clearInterrupted(). Nothing half-sent
    // is left: commands go to the port whole.
    static constexpr int kInterruptCheckMs = 20;
    void setInterruptCheck(std::function<bool()> check) { m_interruptCheck = std::move(check); }
    bool isInterrupted() const { return m_interrupted; }
    void clearInterrupted() { m_interrupted = false; }
    QByteArray slaveData() const { return m_slaveData; }

    // Opens Comm Port portNumber and the link, with that own address. False
    // with error() when the port cannot be opened or the adapter does not
    // confirm the link within the time-out.
    bool open(int portNumber, quint8 ownAddress8);
    QString error() const { return m_error; }
    enum class OpenFailure { None, PortHeld, PortFailed, NoConfirmation, PortLost, Interrupted };
    OpenFailure openFailure() const { return m_openFailure; }
    // What the system said when the port itself failed to open (an errno), or 0.
    int openErrno() const { return m_openErrno; }
    bool isOpen() const;
    // What was said when the device went away, or nothing.
    QString lostDetail() const { return m_lost ? m_lostDetail : QString(); }
    // Closes the link (waiting for the adapter's confirmation up to the
    // time-out, not at all once interrupted) and the port.
    void close();

    Outcome write(quint8 address8, const QByteArray &bytes);
    // count 0: as many as the device sends of its own accord.
    Outcome read(quint8 address8, int count);
    Outcome writeRead(quint8 address8, const QByteArray &bytes, int count);

    // Handles what the adapter reports for up to ms (forever when negative),
    // or until stop().
    void listen(int ms);
    void stop();

    // "~00~01" for the adapter; back, or nothing when malformed.
    static QByteArray formatBytes(const QByteArray &bytes);
    // Each byte exactly a tilde and two hexadecimal digits.
    static bool parseBytes(const QByteArray &text, QByteArray *out);
    // An adapter's line as text that can be shown whole: bytes outside
    // printable ASCII as \xNN.
    static QString printable(const QByteArray &line);
    // Whether the next operation must first make sure the adapter has no
    // answer left to give.
    bool isUnsettled() const { return m_unsettled; }

signals:
    // After each master operation: "write", "read" or "write-read", its
    // address, what it wrote, and how it ended.
    void performed(const char *op, quint8 address8, const QByteArray &wrote, const Quarvzt::Outcome &outcome);
    void slaveEvent(const Quarvzt::SlaveEvent &event);
    void portLost(const QString &device, const QString &reason);
    // The adapter confirmed the link that open() asked for, on that port.
    void opened(const QString &port, quint8 ownAddress8);

private:
    enum class Kind { Write, Read, WriteRead };
    Outcome run(Kind kind, quint8 address8, const QByteArray &bytes, int count);
    void answered(const Answer &answer, qint64 atNs);
    bool wait(int ms);
    void finish();
    // Waits for the /OCC of the open sequence just sent.
    bool awaitLinkOpen();
    // Whether the port was lost; then the outcome says so.
    bool takeLoss(Outcome *o) const;
    bool settle(Outcome *o);
    bool interruptAsked();
    // How messages name the port.
    QString label(int portNumber) const;

    std::unique_ptr<Link> m_link;
    int m_retries = 3;
    int m_timeOutMs = kTimeOutMs;
    int m_retryDelayMs = kRetryDelayMs;
    QByteArray m_slaveData;
    QString m_error;
    OpenFailure m_openFailure = OpenFailure::None;
    int m_openErrno = 0;

    // The wait under way.
    enum class Waiting { Nothing, Open, Close, Operation };
    Waiting m_waiting = Waiting::Nothing;
    bool m_done = false;
    bool m_lost = false;
    bool m_openFailedLater = false; // the port said after all that it could not be opened
    bool m_unsettled = false;
    bool m_interrupted = false;
    std::function<bool()> m_interruptCheck;
    QString m_lostDetail;
    Answer m_last;
    QEventLoop *m_loop = nullptr;
};

} // namespace Quarvzt
