/*
 * Turns a link that reports through signals into calls that return once the outcome is known.
 * Commands go out through Link; wait() then runs a nested event loop, in which answered() sorts
 * answers by kind and by m_waiting, and finish() sets m_done and quits the loop. Loss of the port
 * also ends a wait as done, so callers look at m_lost before they believe the result. write(),
 * read() and writeRead() share run(), which retries, and which calls settle() first when an
 * earlier operation may still be answered. Without a successful open() before them they report
 * NotOpen or PortLost.
 */
#include "Session.h"

#include "Link.h"

#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace Quarvzt {

namespace {

QByteArray hex2(quint8 value)
{
    // Padded to two digits, because parseBytes() and the adapter's text count on a fixed width: 5
    // gives "05", 171 gives "AB".
    return QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
}

} // namespace

Session::Session(std::unique_ptr<CommControl> port, QObject *parent)
    : QObject(parent), m_link(std::make_unique<Link>(std::move(port)))
{
    connect(m_link.get(), &Link::answered, this, &Session::answered);
    connect(m_link.get(), &Link::portLost, this, [this](const QString &device, const QString &reason) {
        // Set before the signal goes out, so that a slot asking isOpen() already gets false.
        m_lost = true;
        m_lostDetail = QStringLiteral("the device %1 went away (%2)").arg(device, reason);
        emit portLost(device, reason);
        finish();
    });
    // The first phase of awaitLinkOpen ends here.
    connect(m_link.get(), &Link::openSent, this, [this] {
        // Leaves m_done false: the wait returns unfinished, and awaitLinkOpen() goes on to wait
        // for the confirmation itself.
        if (m_loop)
            m_loop->quit();
    });
    connect(m_link.get(), &Link::openFailed, this, [this] {
        m_openFailedLater = true;
        finish();
    });
}

// Defined here, where Link is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it.
Session::~Session() = default;

CommControl *Session::port() const
{
    return m_link->port();
}

bool Session::isOpen() const
{
    return m_link->isOpen() && !m_lost;
}

QByteArray Session::formatBytes(const QByteArray &bytes)
{
    QByteArray text;
    text.reserve(bytes.size() * 3);
    for (const char b : bytes)
        text += '~' + hex2(quint8(b));
    return text;
}

bool Session::parseBytes(const QByteArray &text, QByteArray *out)
{
    // This check keeps text[i + 1] and text[i + 2] below in range. Empty text passes and gives no
    // bytes.
    if (text.size() % 3 != 0)
        return false;
    QByteArray bytes;
    bytes.reserve(text.size() / 3);
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (qsizetype i = 0; i < text.size(); i += 3) {
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (text[i] != '~' || high < 0 || low < 0)
            return false;
        // For "~1F" high is 1 and low is 15, which gives 0x1F. The caller's array is written only
        // once the whole text has passed.
        bytes += char(high << 4 | low);
    }
    *out = bytes;
    return true;
}

QString Session::printable(const QByteArray &line)
{
    QString text;
    text.reserve(line.size());
    for (const char c : line) {
        // The backslash is escaped too, as \x5c, so that an escape cannot be mistaken for
        // characters of the line itself. The cast to quint8 below keeps a negative char from
        // widening to eight hexadecimal digits.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(uint(quint8(c)), 2, 16, QLatin1Char('0'));
    }
    return text;
}

void Session::finish()
{
    m_done = true;
    if (m_loop)
        m_loop->quit();
}

bool Session::interruptAsked()
{
    // A yes is kept in m_interrupted, and the check is not asked again until that is cleared. With
    // no check set, no interruption arises here.
    if (!m_interrupted && m_interruptCheck && m_interruptCheck())
        m_interrupted = true;
    return m_interrupted;
}

// True when finish() ended the wait; false after a time-out, an interruption or the plain quit
// that openSent causes. Callers clear m_done first, since otherwise the wait returns at once with
// the result of the one before.
bool Session::wait(int ms)
{
    if (m_done || m_lost || interruptAsked())
        return m_done;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (ms >= 0)
        limit.start(ms);
    QTimer check;
    if (m_interruptCheck) {
        connect(&check, &QTimer::timeout, &loop, [this, &loop] {
            if (interruptAsked())
                loop.quit();
        });
        check.start(kInterruptCheckMs);
    }
    // finish() reaches the running loop through m_loop. The former pointer is put back afterwards,
    // because this loop lives on the stack and m_loop would otherwise dangle.
    QEventLoop *outer = std::exchange(m_loop, &loop);
    loop.exec();
    m_loop = outer;
    return m_done;
}

QString Session::label(int portNumber) const
{
    const QString name = m_link->port()->portName();
    return name.isEmpty() ? QStringLiteral("Comm Port %1").arg(portNumber) : name;
}

bool Session::open(int portNumber, quint8 ownAddress8)
{
    m_error.clear();
    m_openFailure = OpenFailure::None;
    m_openErrno = 0;
    m_lost = false;
    m_unsettled = false;
    if (interruptAsked()) {
        m_error = QStringLiteral("%1: interrupted before it was opened.").arg(label(portNumber));
        m_openFailure = OpenFailure::Interrupted;
        return false;
    }
    if (!m_link->open(portNumber, hex2(ownAddress8))) {
        m_error = m_link->openError();
        m_openFailure = m_link->port()->OpenFailedAsHeld() ? OpenFailure::PortHeld : OpenFailure::PortFailed;
        m_openErrno = m_link->port()->OpenErrno();
        return false;
    }
    m_openFailedLater = false;
    const bool confirmed = awaitLinkOpen();
    // Looked at before confirmed: a failed open and a lost port also end the wait through
    // finish(), so confirmed can be true with no link.
    if (m_openFailedLater) {
        m_error = m_link->openError();
        m_openFailure = m_link->port()->OpenFailedAsHeld() ? OpenFailure::PortHeld : OpenFailure::PortFailed;
        m_openErrno = m_link->port()->OpenErrno();
        return false;
    }
    if (m_lost) {
        m_error = QStringLiteral("%1 lost: %2.").arg(label(portNumber), m_lostDetail);
        m_openFailure = OpenFailure::PortLost;
        return false;
    }
    // An interruption counts only without a confirmation; a link already confirmed is reported as
    // open even if the interruption came meanwhile.
    if (!confirmed && m_interrupted) {
        m_link->closePort();
        m_error = QStringLiteral("%1: interrupted while the adapter was to confirm the link; the port is closed.")
                          .arg(label(portNumber));
        m_openFailure = OpenFailure::Interrupted;
        return false;
    }
    if (!confirmed) {
        m_link->closePort();
        m_error = QStringLiteral("%1: the adapter did not confirm the link within %2 ms "
                                 "(check power, cables, Comm Port).")
                          .arg(label(portNumber), QString::number(m_timeOutMs));
        m_openFailure = OpenFailure::NoConfirmation;
        return false;
    }
    emit opened(label(portNumber), ownAddress8);
    return true;
}

void Session::close()
{
    if (!isOpen())
        return;
    m_link->sendCloseLink();
    m_waiting = Waiting::Close;
    m_done = false;
    // The result is not used: whether the confirmation comes, the time runs out or an interruption
    // cuts the wait short, the port is closed next.
    wait(m_timeOutMs);
    m_waiting = Waiting::Nothing;
    m_link->closePort();
}

Outcome Session::write(quint8 address8, const QByteArray &bytes)
{
    return run(Kind::Write, address8, bytes, 0);
}

Outcome Session::read(quint8 address8, int count)
{
    return run(Kind::Read, address8, QByteArray(), count);
}

Outcome Session::writeRead(quint8 address8, const QByteArray &bytes, int count)
{
    return run(Kind::WriteRead, address8, bytes, count);
}

Outcome Session::run(Kind kind, quint8 address8, const QByteArray &bytes, int count)
{
    Outcome o;
    o.startNs = DeadlineTimer::nowNs();
    // A port that has just gone reports it from the event loop: take that report first.
    if (!m_link->isOpen() && !m_lost)
        QCoreApplication::sendPostedEvents();
    // A call that can send nothing still sets both times and emits performed(), so listeners hear
    // of it like the others.
    if (!isOpen()) {
        o.status = m_lost ? Outcome::Status::PortLost : Outcome::Status::NotOpen;
        o.detail = m_lost ? m_lostDetail : QStringLiteral("the link is not open");
        o.endNs = DeadlineTimer::nowNs();
        emit performed(kind == Kind::Write ? "write" : kind == Kind::Read ? "read" : "write-read", address8, bytes, o);
        return o;
    }
    for (;;) {
        if (interruptAsked()) {
            o.status = Outcome::Status::Interrupted;
            o.detail = o.retries > 0 ? QStringLiteral("before a retry was sent")
                                     : QStringLiteral("before anything was sent");
            break;
        }
        // The flag outlives the call that set it, so an operation may begin by opening the link
        // again on account of the one before.
        if (m_unsettled && !settle(&o))
            break;
        const qint64 unsentBefore = m_link->port()->OutBufferCount();
        // The address goes ahead as a command of its own; the transmit or receive behind it
        // carries none.
        m_link->sendDestination(hex2(address8));
        if (kind == Kind::Write) {
            m_link->sendMasterTx(formatBytes(bytes));
        } else {
            // A write-read sends both commands before it waits, and only the answer to the receive
            // counts as its success.
            if (kind == Kind::WriteRead)
                m_link->sendMasterTxRx(formatBytes(bytes));
            m_link->sendMasterRx(QByteArray::number(count));
        }
        // The queue sizes around the send show later how far the command got. With 0 before, 12
        // after and 12 left at the time-out it is "not sent"; with 5 left it is "sent in part".
        const qint64 unsentAfter = m_link->port()->OutBufferCount();
        m_waiting = Waiting::Operation;
        m_done = false;
        const bool answeredInTime = wait(m_timeOutMs);
        m_waiting = Waiting::Nothing;
        // A loss ends the wait as done without filling m_last, which may still hold an earlier
        // answer, so it has to be ruled out before m_last is read.
        if (takeLoss(&o))
            break;
        if (!answeredInTime && m_interrupted) {
            o.status = Outcome::Status::Interrupted;
            o.detail = QStringLiteral("while waiting for the answer; the command had been sent");
            o.unanswered = true;
            m_unsettled = true; // its answer may yet come
            break;
        }
        if (!answeredInTime) {
            o.status = Outcome::Status::TimedOut;
            o.detail = QStringLiteral("no answer within %1 ms").arg(m_timeOutMs);
            // Held by XOFF, the command may not have reached the adapter at all.
            const qint64 unsent = m_link->port()->OutBufferCount();
            if (unsent > 0)
                o.detail = QStringLiteral("the adapter holds the line: the command was %1 (%2 bytes wait to be sent)")
                                   .arg(unsent >= unsentAfter && unsentAfter > unsentBefore ? QStringLiteral("not sent")
                                                                                             : QStringLiteral("sent in part"))
                                   .arg(unsent);
            o.unanswered = true;
            m_unsettled = true; // the answer may yet come
            break;
        }
        o.detail = printable(m_last.text);
        const AnswerKind expected = kind == Kind::Write ? AnswerKind::MasterTxComplete : AnswerKind::MasterRxComplete;
        if (m_last.kind == expected) {
            // A completed receive whose data is not in the tilde form counts as refused; detail
            // keeps the line as it came.
            if (kind != Kind::Write && !parseBytes(m_last.data, &o.data)) {
                o.status = Outcome::Status::Refused;
                break;
            }
            // A count of 0 skips this test. With 4 bytes asked for and 3 received, the caller gets
            // no data, but the line stays readable in detail.
            if (kind != Kind::Write && count > 0 && o.data.size() != count) {
                o.status = Outcome::Status::WrongLength;
                o.detail = QStringLiteral("%1 bytes came of the %2 asked for: %3").arg(o.data.size()).arg(count).arg(o.detail);
                o.data.clear();
                break;
            }
            o.status = Outcome::Status::Ok;
            break;
        }
        // Ended by another answer, the receive half of a transmit-then-receive
        // may still be answered; a retry's wait lets such an answer pass.
        if (kind == Kind::WriteRead)
            m_unsettled = true;
        // With m_retries at 3 the operation goes out at most four times; if the last try also
        // meets busy or arbitration loss, that is the status returned.
        if (m_last.kind == AnswerKind::Busy || m_last.kind == AnswerKind::ArbitrationLoss) {
            o.status = m_last.kind == AnswerKind::Busy ? Outcome::Status::Busy : Outcome::Status::ArbitrationLoss;
            if (o.retries >= m_retries)
                break;
            ++o.retries;
            // m_waiting is Nothing during this pause, so a late answer to the operation is
            // dropped. The pause ends by time, loss, stop() or an interruption.
            m_done = false;
            wait(m_retryDelayMs); // the adapter's reports are handled meanwhile
            // The longest answer takes (4 + 300 + 1) * 10 * 1000 / 19200 + 1 = 159 ms. The default
            // pause of 500 ms outlasts it, so the retry needs no new open sequence; with a pause
            // below 159 ms, or after an interruption, a flag that was set stays set.
            m_unsettled = m_unsettled && (m_retryDelayMs < kLongestAnswerMs || m_interrupted);
            if (takeLoss(&o))
                break;
            continue;
        }
        switch (m_last.kind) {
        case AnswerKind::NotAcknowledged: o.status = Outcome::Status::NotAcknowledged; break;
        case AnswerKind::BusError: o.status = Outcome::Status::BusError; break;
        case AnswerKind::BusTimeOut: o.status = Outcome::Status::BusTimeOut; break;
        default: o.status = Outcome::Status::Refused; break;
        }
        break;
    }
    o.endNs = DeadlineTimer::nowNs();
    emit performed(kind == Kind::Write ? "write" : kind == Kind::Read ? "read" : "write-read", address8, bytes, o);
    return o;
}

// Waits twice: the first wait ends when openSent quits the loop, the second when the adapter
// confirms. If the reset is still under way after the first, the result is false without a second
// wait.
bool Session::awaitLinkOpen()
{
    m_waiting = Waiting::Open;
    m_done = false;
    // The adapter's time counts from when the open-link command has left: a
    // port across a network lets nothing out until its far end is ready.
    if (m_link->isResetting())
        wait(m_link->port()->readyAllowanceMs() + Link::kResetPauseMs + m_timeOutMs);
    const bool confirmed = !m_link->isResetting() && wait(m_timeOutMs);
    m_waiting = Waiting::Nothing;
    return confirmed;
}

bool Session::takeLoss(Outcome *o) const
{
    if (!m_lost)
        return false;
    o->status = Outcome::Status::PortLost;
    o->detail = m_lostDetail;
    return true;
}

// On failure the outcome is filled in and m_unsettled stays set, so no later operation is sent
// before the link has been confirmed again or opened afresh.
bool Session::settle(Outcome *o)
{
    m_link->reopen();
    const bool confirmed = awaitLinkOpen();
    if (takeLoss(o))
        return false;
    if (!confirmed && m_interrupted) {
        o->status = Outcome::Status::Interrupted;
        o->detail = QStringLiteral("before the operation was sent, while the link was confirmed again");
        return false;
    }
    if (!confirmed) {
        o->status = Outcome::Status::TimedOut;
        o->detail = QStringLiteral("the adapter did not confirm the link again within %1 ms, after an operation "
                                   "that it had not answered in full").arg(m_timeOutMs);
        return false;
    }
    m_unsettled = false;
    return true;
}

void Session::listen(int ms)
{
    // m_waiting stays Nothing, so answers to master operations are dropped while slave reports
    // still reach the listeners. After a loss or an interruption the wait returns at once.
    m_done = false;
    wait(ms);
}

void Session::stop()
{
    // Ends only the wait under way: a later listen() or operation clears m_done before it waits.
    finish();
}

// Slave reports are handled whatever the session is waiting for and do not end an operation. The
// other answers count only when m_waiting matches them.
void Session::answered(const Answer &answer, qint64 atNs)
{
    using K = SlaveEvent::Kind;
    switch (answer.kind) {
    case AnswerKind::SlaveRxData:
    case AnswerKind::GeneralCallData: {
        QByteArray data;
        parseBytes(answer.data, &data);
        emit slaveEvent({answer.kind == AnswerKind::SlaveRxData ? K::SlaveReceive : K::GeneralCall, data, atNs});
        return;
    }
    case AnswerKind::SlaveTxRequest:
        // Handed to the link ahead of the signal, so that the work done in slots does not delay
        // the reply to the other master.
        m_link->sendSlaveTx(formatBytes(m_slaveData));
        emit slaveEvent({K::SlaveTransmitRequest, m_slaveData, atNs});
        return;
    case AnswerKind::SlaveTxComplete:
        emit slaveEvent({K::SlaveTransmitComplete, QByteArray(), atNs});
        return;
    case AnswerKind::SlaveTxNotActive:
        emit slaveEvent({K::SlaveTransmitNotActive, QByteArray(), atNs});
        return;
    case AnswerKind::LinkOpen:
        // Only a confirmation of our own open command counts.
        if (m_waiting == Waiting::Open && !m_link->isResetting())
            finish();
        return;
    case AnswerKind::LinkClosed:
        if (m_waiting == Waiting::Close)
            finish();
        return;
    default:
        // The first answer ends the operation; one behind it in the same
        // arrival is not its own.
        if (m_waiting == Waiting::Operation && !m_done) {
            // run() reads this copy once its loop has ended. Without the test of m_done, a second
            // answer handled before then would replace the first.
            m_last = answer;
            finish();
        }
        return;
    }
}

} // namespace Quarvzt
