#include "Form1.h"

#include "Controls.h"
#include "EntryChecks.h"
#include "HelpTexts.h"
#include "MessagePresenter.h"

#include "adapter/CommandSet.h"
#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

#include <QCheckBox>
#include <QThread>

#include <initializer_list>

const char *const Form1::kActive = "Active";

namespace {

DeadlineTimer *oneShotTimer(QObject *parent, const char *name, int intervalMs)
{
    auto *timer = new DeadlineTimer(intervalMs, parent);
    timer->setObjectName(QString::fromLatin1(name));
    return timer;
}

QByteArray argument(const QLineEdit *entry)
{
    return entry->text().toLatin1();
}

} // namespace

Form1::Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages, QWidget *parent,
             Form1Timing timing)
    : QWidget(parent), Form1Controls(Form1Build::build(this)), m_comm(std::move(comm)), m_messages(std::move(messages))
{
    if (!m_messages)
        m_messages = std::make_unique<MessageBoxPresenter>();
    MSComm1 = m_comm.get();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Skorvel To Quarv/ZT App"));

    for (size_t i = 0; i < helpButtons.size(); ++i) {
        const QString text = QString::fromLatin1(kHelp[i].text);
        connect(helpButtons[i], &CommandButton::Click, this, [this, text] { MsgBox(text); });
    }

    WatchDogTimer1 = oneShotTimer(this, "WatchDogTimer1", timing.watchDogMs);
    RetryTimer1 = oneShotTimer(this, "RetryTimer1", timing.retryMs);
    AutoRepeatTimer1 = oneShotTimer(this, "AutoRepeatTimer1", timing.autoRepeatMs);

    connect(OpenBtn, &CommandButton::Click, this, &Form1::OpenBtn_Click);
    connect(CloseBtn, &CommandButton::Click, this, &Form1::CloseBtn_Click);
    connect(MasterTxBtn, &CommandButton::Click, this, &Form1::MasterTxBtn_Click);
    connect(MasterRxBtn, &CommandButton::Click, this, &Form1::MasterRxBtn_Click);
    connect(MasterTxRxBtn, &CommandButton::Click, this, &Form1::MasterTxRxBtn_Click);
    connect(WatchDogTimer1, &DeadlineTimer::timeout, this, &Form1::WatchDogTimer1_Timer);
    connect(RetryTimer1, &DeadlineTimer::timeout, this, &Form1::RetryTimer1_Timer);
    connect(AutoRepeatTimer1, &DeadlineTimer::timeout, this, &Form1::AutoRepeatTimer1_Timer);
    if (MSComm1) {
        connect(MSComm1, &CommControl::OnComm, this, &Form1::MSComm1_OnComm);
        connect(MSComm1, &CommControl::PortLost, this, &Form1::portLost);
        connect(MSComm1, &CommControl::OutputDropped, this, &Form1::outputDropped);
    }

    OpenBtn->setFocus();
}

Form1::~Form1()
{
    // Closing the window releases the port and sends nothing.
    if (MSComm1) {
        MSComm1->disconnect(this);
        MSComm1->setPortOpen(false);
    }
}

int Form1::autoRepeatValue() const
{
    return AutoRepeat->isChecked() ? 1 : 0;
}

void Form1::MsgBox(const QString &text)
{
    m_messages->showMessage(this, text);
}

void Form1::setFourButtons(bool enabled)
{
    MasterTxBtn->setEnabled(enabled);
    MasterRxBtn->setEnabled(enabled);
    MasterTxRxBtn->setEnabled(enabled);
    CloseBtn->setEnabled(enabled);
}

void Form1::ResetOpButtons()
{
    setFourButtons(true);
    MasterRxBtn->Tag.clear();
    MasterTxRxBtn->Tag.clear();
}

void Form1::OpenBtn_Click()
{
    const CheckOutcome port = CheckComPort(ComPortTBx->text());
    if (!port.accepted) {
        MsgBox(port.message);
        return;
    }
    const CheckOutcome own = CheckOwnAddress(QuarvAddress->text());
    if (!own.accepted) {
        MsgBox(own.message);
        return;
    }

    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    MSComm1->setCommPort(port.portNumber);
    MSComm1->setHandshaking(CommControl::comXOnXoff);
    MSComm1->setInputLen(1);
    MSComm1->setInputMode(0);
    MSComm1->setSettings(QStringLiteral("19200,N,8,1"));
    if (!MSComm1->setPortOpen(true)) {
        MsgBox(MSComm1->OpenError());
        return;
    }

    CommandSet::SendResetCommand(*MSComm1);
    QThread::msleep(kResetPauseMs);
    CommandSet::SendOwnAddress(*MSComm1, argument(QuarvAddress));
    CommandSet::SendOpenLink(*MSComm1);
    WatchDogTimer1->start();
    StatusBox->display(QStringLiteral("<<Attempting to Open Quarv Link>>"));
    OpenBtn->setEnabled(false);
}

void Form1::CloseBtn_Click()
{
    CommandSet::SendCloseLink(*MSComm1);
    StatusBox->display(QStringLiteral("<<Closing Quarv/ZT Link>>"));
    DataBox->display(QString());
    OpenBtn->setEnabled(true);
    setFourButtons(false);
}

// One entry of a master operation: checked first, with the others, then sent.
struct MasterStep
{
    EntryBox *Form1Controls::*entry;
    CheckOutcome (*check)(const QString &);
    void (*send)(CommControl &, const QByteArray &);
};

struct MasterOperation
{
    CommandButton *Form1Controls::*button;
    std::initializer_list<MasterStep> steps;
    const char *statusAuto;
    const char *statusPlain;
};

namespace {

const MasterStep kDestination{&Form1Controls::DstSlaveAddr, CheckDstSlaveAddr, CommandSet::SendDestination};
const MasterStep kRead{&Form1Controls::BytesToRead, CheckBytesToRead, CommandSet::SendMasterRx};

const MasterOperation kMasterTx{&Form1Controls::MasterTxBtn,
                                {kDestination, {&Form1Controls::MTxTextBox, CheckMasterTxData, CommandSet::SendMasterTx}},
                                "<<Master Tx AUTO-REPEAT in Progress>>", "<<Master Tx in Progress>>"};
const MasterOperation kMasterRx{&Form1Controls::MasterRxBtn, {kDestination, kRead},
                                "<<Master Rx AUTO-REPEAT in Progress>>", "<<Master Rx in Progress>>"};
const MasterOperation kMasterTxRx{&Form1Controls::MasterTxRxBtn,
                                  {kDestination, {&Form1Controls::MTxTextBox, CheckMasterTxData, CommandSet::SendMasterTxRx}, kRead},
                                  "<<Master TxRx AUTO-REPEAT in Progress>>", "<<Master TxRx in Progress>>"};

} // namespace

void Form1::runMaster(const MasterOperation &op)
{
    for (const MasterStep &step : op.steps) {
        const CheckOutcome outcome = step.check((this->*step.entry)->text());
        if (!outcome.accepted) {
            MsgBox(outcome.message);
            ResetOpButtons();
            return;
        }
    }
    for (const MasterStep &step : op.steps)
        step.send(*MSComm1, argument(this->*step.entry));

    WatchDogTimer1->start();
    StatusBox->display(QString::fromLatin1(autoRepeatValue() != 0 ? op.statusAuto : op.statusPlain));
    setFourButtons(false);
    CommandButton *own = this->*op.button;
    for (CommandButton *b : {MasterTxBtn, MasterRxBtn, MasterTxRxBtn})
        b->Tag = b == own ? QString::fromLatin1(kActive) : QString();
}

void Form1::MasterTxBtn_Click()
{
    runMaster(kMasterTx);
}

void Form1::MasterRxBtn_Click()
{
    runMaster(kMasterRx);
}

void Form1::MasterTxRxBtn_Click()
{
    runMaster(kMasterTxRx);
}

void Form1::WatchDogTimer1_Timer()
{
    WatchDogTimer1->stop();
    if (!m_timeOutShown) {
        m_timeOutShown = true;
        MsgBox(QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ..."));
        m_timeOutShown = false;
    }
    CloseBtn->setEnabled(true);
}

void Form1::repeatOrHandBack()
{
    const QString active = QString::fromLatin1(kActive);
    if (autoRepeatValue() != 0 && MasterTxBtn->Tag == active)
        MasterTxBtn->pressInCode();
    else if (autoRepeatValue() != 0 && MasterRxBtn->Tag == active)
        MasterRxBtn->pressInCode();
    else if (autoRepeatValue() != 0 && MasterTxRxBtn->Tag == active)
        MasterTxRxBtn->pressInCode();
    else
        setFourButtons(true);
}

void Form1::RetryTimer1_Timer()
{
    RetryTimer1->stop();
    repeatOrHandBack();
}

void Form1::AutoRepeatTimer1_Timer()
{
    AutoRepeatTimer1->stop();
    repeatOrHandBack();
}

void Form1::MSComm1_OnComm()
{
    while (MSComm1->InBufferCount() != 0) {
        // One read may give more than one character; each is taken in turn,
        // and a closed port (the close confirmation) ends the read.
        const QByteArray raw = MSComm1->Input();
        if (raw.isEmpty())
            break;
        for (const char c : raw) {
            if (const auto line = m_receiver.take(c))
                applyResponse(Dispatch::lookup(line->code), *line, DeadlineTimer::nowNs());
            if (!MSComm1->PortOpen())
                break;
        }
    }
}

void Form1::applyResponse(const Dispatch::Row &row, const ResponseReceiver::Line &line, qint64 completedNs)
{
    using namespace Dispatch;
    switch (row.status) {
    case Status::Fixed:
        StatusBox->display(QString::fromLatin1(row.text));
        break;
    case Status::ByMasterRxTag:
        StatusBox->display(QString::fromLatin1(MasterRxBtn->Tag == QLatin1String(kActive) ? row.text : row.altText));
        break;
    case Status::PrefixData:
        StatusBox->display(QString::fromLatin1(row.text) + QString::fromLatin1(line.data));
        break;
    case Status::WholeLine:
        StatusBox->display(QString::fromLatin1(line.text));
        break;
    }

    if (row.watchdog == Watchdog::Stop)
        WatchDogTimer1->stop();

    switch (row.buttons) {
    case Buttons::Keep:
        break;
    case Buttons::OpenOffFourOn:
        OpenBtn->setEnabled(false);
        setFourButtons(true);
        break;
    case Buttons::FourOn:
        setFourButtons(true);
        break;
    case Buttons::CloseOnly:
        CloseBtn->setEnabled(true);
        break;
    }

    if (row.dataLine == DataLine::Data)
        DataBox->display(QString::fromLatin1(line.data));

    if (row.timer != Timer::None)
        (row.timer == Timer::AutoRepeat ? AutoRepeatTimer1 : RetryTimer1)->startFrom(completedNs);

    switch (row.action) {
    case Action::None:
        break;
    case Action::ClosePort:
        MSComm1->setPortOpen(false);
        break;
    case Action::SendSlaveTx:
        CommandSet::SendSlaveTx(*MSComm1, argument(STxTextBox));
        break;
    }
}

// Nothing can reach the adapter any more: the window goes to a closed link at
// once, so no operation appears to run and Open is the way back.
void Form1::portLost(const QString &device)
{
    WatchDogTimer1->stop();
    RetryTimer1->stop();
    AutoRepeatTimer1->stop();
    for (CommandButton *b : {MasterTxBtn, MasterRxBtn, MasterTxRxBtn})
        b->Tag.clear();
    setFourButtons(false);
    OpenBtn->setEnabled(true);
    StatusBox->display(QStringLiteral("<<Comm Port %1 Lost: the device %2 went away>>").arg(MSComm1->CommPort()).arg(device));
}

// The adapter has held the line so long that the commands waiting for it
// reached their bound: the newest were dropped, and the operator is told.
void Form1::outputDropped(int count)
{
    StatusBox->display(QStringLiteral("<<Comm Port %1 Held: %2 Command%3 Dropped>>")
                               .arg(MSComm1->CommPort())
                               .arg(count)
                               .arg(count == 1 ? QString() : QStringLiteral("s")));
}
