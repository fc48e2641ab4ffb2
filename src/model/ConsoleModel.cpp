#include "ConsoleModel.h"

#include "ConsoleReactions.h"
#include "EntryChecks.h"

#include "adapter/Link.h"
#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

#include <initializer_list>

namespace Quarvzt {

namespace {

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
    connect(m_link.get(), &Link::outputDropped, this, &ConsoleModel::outputDropped);
}

ConsoleModel::~ConsoleModel() = default;

const ResponseReceiver &ConsoleModel::receiver() const
{
    return m_link->receiver();
}

QByteArray ConsoleModel::argument(Entry entry) const
{
    return m_entries[size_t(entry)].toLatin1();
}

void ConsoleModel::setEnabled(Control control, bool enabled)
{
    m_enabled[size_t(control)] = enabled;
    emit enabledChanged(control, enabled);
}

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
    setFourButtons(true);
    m_active[size_t(O::MasterRx)] = false;
    m_active[size_t(O::MasterTxRx)] = false;
}

void ConsoleModel::showStatus(const QString &text)
{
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
    emit messageRaised(text);
}

void ConsoleModel::open()
{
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
    showStatus(QStringLiteral("<<Attempting to Open Quarv Link>>"));
    setEnabled(C::Open, false);
}

void ConsoleModel::close()
{
    m_link->sendCloseLink();
    showStatus(QStringLiteral("<<Closing Quarv/ZT Link>>"));
    showData(QString());
    setEnabled(C::Open, true);
    setFourButtons(false);
}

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

    m_watchDog->start();
    showStatus(QString::fromLatin1(m_autoRepeat ? op.statusAuto : op.statusPlain));
    setFourButtons(false);
    for (int i = 0; i < kOperationCount; ++i)
        m_active[size_t(i)] = O(i) == op.operation;
}

void ConsoleModel::masterTx() { run(kMasterTx); }
void ConsoleModel::masterRx() { run(kMasterRx); }
void ConsoleModel::masterTxRx() { run(kMasterTxRx); }

void ConsoleModel::watchDogExpired()
{
    m_watchDog->stop();
    if (!m_timeOutShown) {
        m_timeOutShown = true;
        message(QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ..."));
        m_timeOutShown = false;
    }
    setEnabled(C::Close, true);
}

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
        showStatus(QString::fromLatin1(isActive(O::MasterRx) ? row.text : row.altText));
        break;
    case Status::PrefixData:
        showStatus(QString::fromLatin1(row.text) + QString::fromLatin1(answer.data));
        break;
    case Status::WholeLine:
        showStatus(QString::fromLatin1(answer.text));
        break;
    }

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

    if (row.timer != Timer::None)
        (row.timer == Timer::AutoRepeat ? m_autoRepeatTimer : m_retry)->startFrom(completedNs);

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

// Nothing can reach the adapter any more: the console goes to a closed link
// at once, so no operation appears to run and Open is the way back.
void ConsoleModel::portLost(const QString &device)
{
    m_watchDog->stop();
    m_retry->stop();
    m_autoRepeatTimer->stop();
    m_active = {};
    setFourButtons(false);
    setEnabled(C::Open, true);
    showStatus(QStringLiteral("<<Comm Port %1 Lost: the device %2 went away>>").arg(m_link->portNumber()).arg(device));
}

// The adapter has held the line so long that the commands waiting for it
// reached their bound: the newest were dropped, and the operator is told.
void ConsoleModel::outputDropped(int count)
{
    showStatus(QStringLiteral("<<Comm Port %1 Held: %2 Command%3 Dropped>>")
                       .arg(m_link->portNumber())
                       .arg(count)
                       .arg(count == 1 ? QString() : QStringLiteral("s")));
}

} // namespace Quarvzt
