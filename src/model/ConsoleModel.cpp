/*
 * Drives the adapter through a Link and turns each of its answers into changes of status,
 * controls, timers and records. An operator's action checks the entries, sends commands and, for
 * open and the master operations, starts the watchdog; the answer comes back later through a
 * signal and is looked up in the reaction table. The active mark outlives the operation, so that a
 * timer tick can repeat it, while m_operating says whether a record is still owed. Messages may
 * hold the caller until they are closed, so state is mostly settled before one is raised.
 */
#include "ConsoleModel.h"

#include "ConsoleReactions.h"
#include "EntryChecks.h"

#include "adapter/Link.h"
#include "adapter/Session.h"
#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

#include <initializer_list>

namespace Quarvzt {

namespace {

// The timer is only set up here, not started. The timeout handlers call stop() themselves, so one
// start leads to one reaction.
DeadlineTimer *oneShotTimer(QObject *parent, const char *name, int intervalMs)
{
    auto *timer = new DeadlineTimer(intervalMs, parent);
    timer->setObjectName(QString::fromLatin1(name));
    return timer;
}

} // namespace

// One entry of a master operation: checked first, with the others, then sent.
struct MasterStep
{
    ConsoleModel::Entry entry;
    CheckOutcome (*check)(const QString &);
    void (Link::*send)(const QByteArray &);
};

// The order of the steps is both the order of checking and the order of sending. The list does not
// own its elements: the array behind it lives as long as the constants below, so a copy made from
// a temporary would be left without one.
struct MasterOperation
{
    ConsoleModel::Operation operation;
    std::initializer_list<MasterStep> steps;
    const char *statusAuto;
    const char *statusPlain;
};

namespace {

using E = ConsoleModel::Entry;
using O = ConsoleModel::Operation;
using C = ConsoleModel::Control;

const MasterStep kDestination{E::Destination, CheckDstSlaveAddr, &Link::sendDestination};
// Shared by Master Rx and Master TxRx, where it stands last: the byte count goes out after the
// destination and any data to write.
const MasterStep kRead{E::BytesToRead, CheckBytesToRead, &Link::sendMasterRx};

const MasterOperation kMasterTx{O::MasterTx,
                                {kDestination, {E::MasterTxData, CheckMasterTxData, &Link::sendMasterTx}},
                                "<<Master Tx AUTO-REPEAT in Progress>>", "<<Master Tx in Progress>>"};
const MasterOperation kMasterRx{O::MasterRx, {kDestination, kRead},
                                "<<Master Rx AUTO-REPEAT in Progress>>", "<<Master Rx in Progress>>"};
const MasterOperation kMasterTxRx{O::MasterTxRx,
                                  {kDestination, {E::MasterTxData, CheckMasterTxData, &Link::sendMasterTxRx}, kRead},
                                  "<<Master TxRx AUTO-REPEAT in Progress>>", "<<Master TxRx in Progress>>"};

} // namespace

ConsoleModel::ConsoleModel(std::unique_ptr<CommControl> port, ConsoleTiming timing, QObject *parent)
    : QObject(parent),
      m_link(std::make_unique<Link>(std::move(port))),
      m_watchDog(oneShotTimer(this, "WatchDogTimer1", timing.watchDogMs)),
      m_retry(oneShotTimer(this, "RetryTimer1", timing.retryMs)),
      m_autoRepeatTimer(oneShotTimer(this, "AutoRepeatTimer1", timing.autoRepeatMs))
{
    connect(m_watchDog, &DeadlineTimer::timeout, this, &ConsoleModel::watchDogExpired);
    // Both pauses stop their timer before the repeat, so that a start made while the operation is
    // being sent again is not cancelled.
    connect(m_retry, &DeadlineTimer::timeout, this, [this] {
        m_retry->stop();
        repeatOrHandBack();
    });
    connect(m_autoRepeatTimer, &DeadlineTimer::timeout, this, [this] {
        m_autoRepeatTimer->stop();
        repeatOrHandBack();
    });
    connect(m_link.get(), &Link::answered, this, &ConsoleModel::answered);
    connect(m_link.get(), &Link::portLost, this, &ConsoleModel::portLost);
    connect(m_link.get(), &Link::openFailed, this, &ConsoleModel::openFailed);
    connect(m_link.get(), &Link::outputDropped, this, &ConsoleModel::outputDropped);
}

ConsoleModel::~ConsoleModel() = default;

const ResponseReceiver &ConsoleModel::receiver() const
{
    return m_link->receiver();
}

// The text goes out as entered, because the checks accept or refuse but rewrite nothing. Only the
// Comm Port is used as the number its check returns.
QByteArray ConsoleModel::argument(Entry entry) const
{
    return m_entries[size_t(entry)].toLatin1();
}

// The state is stored before the signal, so a slot that asks isEnabled() sees the new value. The
// signal is also raised when the value stays the same.
void ConsoleModel::setEnabled(Control control, bool enabled)
{
    m_enabled[size_t(control)] = enabled;
    emit enabledChanged(control, enabled);
}

// Close belongs to the four, Open does not: callers set Open separately.
void ConsoleModel::setFourButtons(bool enabled)
{
    setEnabled(C::MasterTx, enabled);
    setEnabled(C::MasterRx, enabled);
    setEnabled(C::MasterTxRx, enabled);
    setEnabled(C::Close, enabled);
}

// Hands the operation buttons back after a refused entry; only the receive
// operations lose their mark, so an answer to a transmit still finds its own.
void ConsoleModel::resetOpButtons()
{
    // Under Auto Repeat the four are disabled when an entry edited since the last run is refused.
    // Without this they would stay disabled, as no answer is due that could enable them.
    setFourButtons(true);
    m_active[size_t(O::MasterRx)] = false;
    m_active[size_t(O::MasterTxRx)] = false;
}

void ConsoleModel::showStatus(const QString &text)
{
    // Stored before the signal, and read again by endOperation() as the reason for a failure.
    m_status = text;
    emit statusShown(text);
}

void ConsoleModel::showData(const QString &text)
{
    m_data = text;
    emit dataShown(text);
}

void ConsoleModel::message(const QString &text)
{
    // With a direct connection to a modal box this returns only once the box is closed, and timers
    // and answers can reach the model in the meantime.
    emit messageRaised(text);
}

void ConsoleModel::open()
{
    // Both entries are checked before the link is touched, and the first refusal ends the attempt
    // with one message and nothing changed.
    const CheckOutcome port = CheckComPort(m_entries[size_t(E::ComPort)]);
    if (!port.accepted) {
        message(port.message);
        return;
    }
    const CheckOutcome own = CheckOwnAddress(m_entries[size_t(E::OwnAddress)]);
    if (!own.accepted) {
        message(own.message);
        return;
    }
    if (!m_link->open(port.portNumber, argument(E::OwnAddress))) {
        message(m_link->openError());
        return;
    }
    // The own address and the open command follow once the reset pause has
    // passed; the watchdog covers the pause too.
    m_watchDog->start();
    // Kept before the next line overwrites it, since openFailed() puts it back.
    m_statusBeforeOpen = m_status;
    showStatus(QStringLiteral("<<Attempting to Open Quarv Link>>"));
    setEnabled(C::Open, false);
}

// Only asks the adapter to close. The port itself stays open until the LinkClosed answer arrives,
// whose row calls closePort().
void ConsoleModel::close()
{
    m_link->sendCloseLink();
    showStatus(QStringLiteral("<<Closing Quarv/ZT Link>>"));
    showData(QString());
    setEnabled(C::Open, true);
    setFourButtons(false);
}

// Works in two passes, so a refused entry stops the operation before anything is sent. With "101"
// as bytes to read, Master TxRx sends neither the destination nor the data.
void ConsoleModel::run(const MasterOperation &op)
{
    for (const MasterStep &step : op.steps) {
        const CheckOutcome outcome = step.check(m_entries[size_t(step.entry)]);
        if (!outcome.accepted) {
            message(outcome.message);
            resetOpButtons();
            return;
        }
    }
    for (const MasterStep &step : op.steps)
        (m_link.get()->*step.send)(argument(step.entry));
    // A snapshot of what was sent, because the operator may edit the entries before the answer
    // arrives. endOperation() completes a copy of it.
    m_operation = BusRecord();
    m_operation.kind = op.operation == O::MasterTx   ? BusRecord::Kind::Write
                       : op.operation == O::MasterRx ? BusRecord::Kind::Read
                                                     : BusRecord::Kind::WriteRead;
    // The check has limited the address to 0 to 254, so it fits in eight bits: "4E" becomes 78.
    m_operation.address8 = quint8(AddressValue(m_entries[size_t(E::Destination)]));
    if (op.operation != O::MasterRx)
        m_operation.wrote = DataBytes(m_entries[size_t(E::MasterTxData)]);
    m_operation.startNs = DeadlineTimer::nowNs();
    m_operating = true;

    m_watchDog->start();
    showStatus(QString::fromLatin1(m_autoRepeat ? op.statusAuto : op.statusPlain));
    setFourButtons(false);
    // Marks this operation and clears the other two, which keeps at most one active. The mark
    // stays after completion, for repeatOrHandBack() and for the choice of the receive text.
    for (int i = 0; i < kOperationCount; ++i)
        m_active[size_t(i)] = O(i) == op.operation;
}

void ConsoleModel::masterTx() { run(kMasterTx); }
void ConsoleModel::masterRx() { run(kMasterRx); }
void ConsoleModel::masterTxRx() { run(kMasterTxRx); }

void ConsoleModel::watchDogExpired()
{
    m_watchDog->stop();
    // The note is given here because the status line still says that the operation is in progress.
    // An open that timed out has no operation under way and leaves no record.
    if (m_operating)
        endOperation(false, false, DeadlineTimer::nowNs(), QByteArray(), QStringLiteral("Operation Time-Out"));
    // The box can stay open while another wait runs out. That second expiry finds the flag set and
    // skips the box, but still reaches the line that enables Close.
    if (!m_timeOutShown) {
        m_timeOutShown = true;
        message(QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ..."));
        m_timeOutShown = false;
    }
    setEnabled(C::Close, true);
}

// Auto Repeat is read when the pause ends, so switching it off takes effect at the next tick. With
// it off, even the retry pause sends nothing again and only gives the four buttons back.
void ConsoleModel::repeatOrHandBack()
{
    if (m_autoRepeat && isActive(O::MasterTx))
        masterTx();
    else if (m_autoRepeat && isActive(O::MasterRx))
        masterRx();
    else if (m_autoRepeat && isActive(O::MasterTxRx))
        masterTxRx();
    else
        setFourButtons(true);
}

void ConsoleModel::answered(const Answer &answer, qint64 completedNs)
{
    using namespace Reactions;
    const Row &row = Reactions::of(answer.kind);
    switch (row.status) {
    case Status::Fixed:
        showStatus(QString::fromLatin1(row.text));
        break;
    case Status::ByMasterRx:
        // Master Rx and Master TxRx end with the same kind of answer, so the active mark decides
        // which text is shown.
        showStatus(QString::fromLatin1(isActive(O::MasterRx) ? row.text : row.altText));
        break;
    case Status::PrefixData:
        showStatus(QString::fromLatin1(row.text) + QString::fromLatin1(answer.data));
        break;
    case Status::WholeLine:
        showStatus(QString::fromLatin1(answer.text));
        break;
    }

    // Has to follow the status switch: a failed operation takes the line just shown as its note.
    record(answer, completedNs);

    if (row.watchdog == Watchdog::Stop)
        m_watchDog->stop();

    switch (row.buttons) {
    case Buttons::Keep:
        break;
    case Buttons::OpenOffFourOn:
        setEnabled(C::Open, false);
        setFourButtons(true);
        break;
    case Buttons::FourOn:
        setFourButtons(true);
        break;
    case Buttons::CloseOnly:
        setEnabled(C::Close, true);
        break;
    }

    if (row.dataLine == DataLine::Data)
        showData(QString::fromLatin1(answer.data));

    // The pause is started from the time the answer was complete, not from the time it is handled
    // here.
    if (row.timer != Timer::None)
        (row.timer == Timer::AutoRepeat ? m_autoRepeatTimer : m_retry)->startFrom(completedNs);

    // Comes last, after the display and controls have changed. ClosePort finishes what close()
    // began.
    switch (row.action) {
    case Action::None:
        break;
    case Action::ClosePort:
        m_link->closePort();
        break;
    case Action::SendSlaveTx:
        m_link->sendSlaveTx(argument(E::SlaveTxData));
        break;
    }
}

void ConsoleModel::endOperation(bool ok, bool notAcknowledged, qint64 endNs, const QByteArray &read, const QString &note)
{
    // Cleared, and the record copied, before the signal is raised, so a slot that starts another
    // operation does not have its state overwritten here.
    m_operating = false;
    BusRecord r = m_operation;
    r.ok = ok;
    r.notAcknowledged = notAcknowledged;
    r.read = read;
    r.endNs = endNs;
    if (!ok)
        r.note = note.isEmpty() ? m_status : note;
    emit recorded(r);
}

void ConsoleModel::record(const Answer &answer, qint64 completedNs)
{
    using K = BusRecord::Kind;
    BusRecord r;
    r.startNs = r.endNs = completedNs;
    QByteArray bytes;
    switch (answer.kind) {
    case AnswerKind::LinkOpen:
        r.kind = K::PortOpened;
        r.note = QStringLiteral("the link is open on Comm Port %1").arg(m_link->portNumber());
        emit recorded(r);
        return;
    case AnswerKind::MasterTxComplete:
        // Only a write under way is ended here. A completion that matches no such operation still
        // changes the display but leaves no record.
        if (m_operating && m_operation.kind == K::Write)
            endOperation(true, false, completedNs);
        return;
    case AnswerKind::MasterRxComplete:
        if (m_operating && m_operation.kind != K::Write && Session::parseBytes(answer.data, &bytes))
            endOperation(true, false, completedNs, bytes);
        return;
    case AnswerKind::SlaveRxData:
    case AnswerKind::GeneralCallData:
        if (!Session::parseBytes(answer.data, &r.wrote))
            return;
        r.kind = answer.kind == AnswerKind::SlaveRxData ? K::SlaveReceive : K::GeneralCall;
        // A general call goes to address 0 on the I2C bus; other slave data came to our own
        // address.
        r.address8 = answer.kind == AnswerKind::SlaveRxData ? quint8(AddressValue(m_entries[size_t(E::OwnAddress)])) : 0;
        emit recorded(r);
        return;
    case AnswerKind::SlaveTxRequest:
        r.kind = K::SlaveTransmit;
        r.address8 = quint8(AddressValue(m_entries[size_t(E::OwnAddress)]));
        // The record sees the transfer from the other master's side, so the bytes we supply count
        // as read.
        r.read = DataBytes(m_entries[size_t(E::SlaveTxData)]);
        emit recorded(r);
        return;
    case AnswerKind::NotAcknowledged:
    case AnswerKind::Busy:
    case AnswerKind::ArbitrationLoss:
    case AnswerKind::BusError:
    case AnswerKind::BusTimeOut:
    case AnswerKind::InvalidArgument:
    case AnswerKind::InvalidCommand:
    case AnswerKind::RxBufferOverflow:
        // These answers can also arrive with no master operation under way, and then nothing is
        // recorded. A busy adapter ends the operation as failed; under Auto Repeat the next try is
        // a new operation with its own start time.
        if (m_operating)
            endOperation(false, answer.kind == AnswerKind::NotAcknowledged, completedNs);
        return;
    case AnswerKind::SlaveTxComplete:
    case AnswerKind::LinkClosed:
    case AnswerKind::ConnectionClosed:
    case AnswerKind::SlaveTxNotActive:
    case AnswerKind::Unknown:
        return;
    }
}

// The port could not be opened after all: as when it cannot be opened at
// once, the message says why and the console is as it was before Open.
void ConsoleModel::openFailed()
{
    m_watchDog->stop();
    setFourButtons(false);
    setEnabled(C::Open, true);
    showStatus(m_statusBeforeOpen);
    // Raised last, so the console is already back in its earlier state while the operator reads
    // it.
    message(m_link->openError());
}

// Nothing can reach the adapter any more: the console goes to a closed link
// at once, so no operation appears to run and Open is the way back.
void ConsoleModel::portLost(const QString &device)
{
    // All three waits end here. A later tick of a pause would find no active operation and enable
    // the four buttons on a lost port.
    m_watchDog->stop();
    m_retry->stop();
    m_autoRepeatTimer->stop();
    m_active = {};
    setFourButtons(false);
    setEnabled(C::Open, true);
    // Shown before the operation is ended, because both the operation's record and the PortLost
    // record take this line as their note.
    showStatus(QStringLiteral("<<Comm Port %1 Lost: the device %2 went away>>").arg(m_link->portNumber()).arg(device));
    if (m_operating)
        endOperation(false, false, DeadlineTimer::nowNs());
    BusRecord r;
    r.kind = BusRecord::Kind::PortLost;
    r.ok = false;
    r.note = m_status;
    r.startNs = r.endNs = DeadlineTimer::nowNs();
    emit recorded(r);
}

// The adapter has held the line so long that the commands waiting for it
// reached their bound: the newest were dropped, and the operator is told.
void ConsoleModel::outputDropped(int count)
{
    // Only the status line changes; the operation and its watchdog go on. A count of 1 gives "1
    // Command Dropped", a count of 3 "3 Commands Dropped".
    showStatus(QStringLiteral("<<Comm Port %1 Held: %2 Command%3 Dropped>>")
                       .arg(m_link->portNumber())
                       .arg(count)
                       .arg(count == 1 ? QString() : QStringLiteral("s")));
}

} // namespace Quarvzt
