#include "Form1.h"

#include "Controls.h"
#include "HelpTexts.h"
#include "Layout.h"
#include "MessagePresenter.h"
#include "EntryChecks.h"

#include "adapter/CommandSet.h"
#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QThread>

#include <cstring>

const char *const Form1::kActive = "Active";

namespace {

struct LabelSpec
{
    const char *name;
    const char *caption;
    Qt::Alignment alignment;
    bool title;
};

const LabelSpec kLabels[] = {
    {"Label1", "Using Com:", Qt::AlignLeft, false},
    {"Label2", "Quarv Status:", Qt::AlignHCenter, false},
    {"Label3", "Master/Slave Rx Data:", Qt::AlignHCenter, false},
    {"Label4", "Master Tx Data:", Qt::AlignHCenter, false},
    {"Label5", "Slave Tx Data:", Qt::AlignHCenter, false},
    {"Label6", "Quarv/ZT", Qt::AlignHCenter, true},
    {"Label7", "Sample Skorvel Application", Qt::AlignHCenter, true},
    {"Label8", "Our Own I2C Slave Address:", Qt::AlignLeft, false},
    {"Label9", "Destination I2C Slave Address:", Qt::AlignLeft, false},
    {"Label10", "Bytes To Read:", Qt::AlignLeft, false},
};

QFont titleFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(18);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QFont controlFont(qreal points)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

bool isTitle(const QWidget *w)
{
    return w->objectName() == QLatin1String("Label6") || w->objectName() == QLatin1String("Label7");
}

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

Form1::Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages, QWidget *parent)
    : QWidget(parent), m_comm(std::move(comm)), m_messages(std::move(messages))
{
    if (!m_messages)
        m_messages = std::make_unique<MessageBoxPresenter>();
    MSComm1 = m_comm.get();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Skorvel To Quarv/ZT App"));

    createControls();
    describeControls();
    placeControls();

    WatchDogTimer1 = oneShotTimer(this, "WatchDogTimer1", kWatchDogMs);
    RetryTimer1 = oneShotTimer(this, "RetryTimer1", kRetryMs);
    AutoRepeatTimer1 = oneShotTimer(this, "AutoRepeatTimer1", kAutoRepeatMs);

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

void Form1::createControls()
{
    auto button = [this](const char *name, const char *caption) {
        auto *b = new CommandButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    auto entry = [this](const char *name, const char *text) {
        auto *e = new EntryBox(QString::fromLatin1(text), this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto display = [this](const char *name, const char *text) {
        auto *t = new TextBox(QString::fromLatin1(text), this);
        t->setObjectName(QString::fromLatin1(name));
        return t;
    };

    OpenBtn = button("OpenBtn", "Open");
    CloseBtn = button("CloseBtn", "Close");
    MasterTxBtn = button("MasterTxBtn", "MTx");
    MasterRxBtn = button("MasterRxBtn", "MRx");
    MasterTxRxBtn = button("MasterTxRxBtn", "MTxRx");
    setFourButtons(false);

    AutoRepeat = new QCheckBox(QStringLiteral("Auto Repeat"), this);
    AutoRepeat->setObjectName(QStringLiteral("AutoRepeat"));
    AutoRepeat->setChecked(false);

    ComPortTBx = entry("ComPortTBx", "1");
    QuarvAddress = entry("QuarvAddress", "6E");
    DstSlaveAddr = entry("DstSlaveAddr", "4E");
    BytesToRead = entry("BytesToRead", "1");
    MTxTextBox = entry("MTxTextBox", "~00~01~02");
    STxTextBox = entry("STxTextBox", "~00~01~02");
    StatusBox = display("StatusBox", "<<Quarv/ZT Link Closed>>");
    DataBox = display("DataBox", "");

    for (const LabelSpec &row : kLabels) {
        auto *label = new QLabel(QString::fromLatin1(row.caption), this);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setAlignment(row.alignment | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        m_labels.push_back(label);
    }

    for (const HelpEntry &help : helpEntries()) {
        const bool revision = std::strcmp(help.button, "RevisionReportHelp") == 0;
        CommandButton *b = button(help.button, revision ? "Revision Report" : "?");
        const QString text = QString::fromLatin1(help.text);
        connect(b, &CommandButton::Click, this, [this, text] { MsgBox(text); });
        m_helpButtons.push_back(b);
    }
}

void Form1::describeControls()
{
    // Entries and display lines are named by their labels, for screen readers.
    static const char *const labelled[][2] = {
        {"ComPortTBx", "Label1"}, {"StatusBox", "Label2"}, {"DataBox", "Label3"}, {"MTxTextBox", "Label4"},
        {"STxTextBox", "Label5"}, {"QuarvAddress", "Label8"}, {"DstSlaveAddr", "Label9"}, {"BytesToRead", "Label10"},
    };
    auto child = [this](const char *name) {
        return findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    for (const auto &pair : labelled) {
        auto *label = qobject_cast<QLabel *>(child(pair[1]));
        QString name = label->text();
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        child(pair[0])->setAccessibleName(name);
        label->setBuddy(child(pair[0]));
    }
    for (QLabel *label : m_labels)
        label->setAccessibleName(label->text());
    for (QAbstractButton *b : findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->setAccessibleName(b->text());

    for (const HelpEntry &help : helpEntries()) {
        QWidget *button = child(help.button);
        button->setAccessibleDescription(toDisplayLines(QString::fromLatin1(help.text)));
        if (help.explains)
            button->setAccessibleName(QStringLiteral("Help: ") + child(help.explains)->accessibleName());
    }
}

void Form1::placeControls()
{
    const double dpiX = logicalDpiX();
    const double dpiY = logicalDpiY();
    QWidget *previous = nullptr;
    for (const Placement &place : layoutTable()) {
        auto *widget = findChild<QWidget *>(QString::fromLatin1(place.name), Qt::FindDirectChildrenOnly);
        Q_ASSERT(widget);
        widget->setGeometry(twipsToPixels(place.left, dpiX), twipsToPixels(place.top, dpiY),
                            twipsToPixels(place.width, dpiX), twipsToPixels(place.height, dpiY));
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous)
                setTabOrder(previous, widget);
            previous = widget;
        }
    }
    fitControlFont();

    // Each "?" lies over the control it explains and must stay clickable.
    for (CommandButton *help : m_helpButtons)
        help->raise();
    setFixedSize(twipsToPixels(kClientWidthTwips, dpiX), twipsToPixels(kClientHeightTwips, dpiY));
}

bool Form1::captionFits(const QWidget *control, const QFont &font) const
{
    const QFontMetricsF fm(font);
    const QRectF box(QPointF(0, 0), QSizeF(control->size()));
    if (auto *label = qobject_cast<const QLabel *>(control)) {
        const QRectF used = fm.boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text());
        return used.width() <= box.width() && used.height() <= box.height();
    }
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check)
                + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
        return indicator + fm.horizontalAdvance(check->text()) <= box.width() && fm.height() <= box.height();
    }
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        return fm.horizontalAdvance(button->text()) + 2 * frame <= box.width()
                && fm.capHeight() + 2 * frame <= box.height();
    }
    return true;
}

void Form1::fitControlFont()
{
    // The largest size up to 8 points at which every caption fits its control;
    // fonts differ from machine to machine.
    QFont font = controlFont(kMaxControlPoints);
    for (qreal points = kMaxControlPoints; points >= kMinControlPoints; points -= 0.5) {
        font = controlFont(points);
        bool fits = true;
        for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!isTitle(w) && !captionFits(w, font)) {
                fits = false;
                break;
            }
        }
        if (fits)
            break;
    }
    setFont(font);
    const QFont title = titleFont();
    for (QLabel *label : m_labels) {
        if (isTitle(label))
            label->setFont(title);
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
    MSComm1->setHandshaking(1);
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

void Form1::startMaster(CommandButton *own, const char *statusAuto, const char *statusPlain)
{
    WatchDogTimer1->start();
    StatusBox->display(QString::fromLatin1(autoRepeatValue() != 0 ? statusAuto : statusPlain));
    setFourButtons(false);
    for (CommandButton *b : {MasterTxBtn, MasterRxBtn, MasterTxRxBtn})
        b->Tag = b == own ? QString::fromLatin1(kActive) : QString();
}

bool Form1::entriesPass(std::initializer_list<std::function<CheckOutcome()>> checks)
{
    for (const auto &check : checks) {
        const CheckOutcome outcome = check();
        if (!outcome.accepted) {
            MsgBox(outcome.message);
            ResetOpButtons();
            return false;
        }
    }
    return true;
}

void Form1::MasterTxBtn_Click()
{
    if (!entriesPass({[this] { return CheckDstSlaveAddr(DstSlaveAddr->text()); },
                      [this] { return CheckMasterTxData(MTxTextBox->text()); }}))
        return;
    CommandSet::SendDestination(*MSComm1, argument(DstSlaveAddr));
    CommandSet::SendMasterTx(*MSComm1, argument(MTxTextBox));
    startMaster(MasterTxBtn, "<<Master Tx AUTO-REPEAT in Progress>>", "<<Master Tx in Progress>>");
}

void Form1::MasterRxBtn_Click()
{
    if (!entriesPass({[this] { return CheckDstSlaveAddr(DstSlaveAddr->text()); },
                      [this] { return CheckBytesToRead(BytesToRead->text()); }}))
        return;
    CommandSet::SendDestination(*MSComm1, argument(DstSlaveAddr));
    CommandSet::SendMasterRx(*MSComm1, argument(BytesToRead));
    startMaster(MasterRxBtn, "<<Master Rx AUTO-REPEAT in Progress>>", "<<Master Rx in Progress>>");
}

void Form1::MasterTxRxBtn_Click()
{
    if (!entriesPass({[this] { return CheckDstSlaveAddr(DstSlaveAddr->text()); },
                      [this] { return CheckMasterTxData(MTxTextBox->text()); },
                      [this] { return CheckBytesToRead(BytesToRead->text()); }}))
        return;
    CommandSet::SendDestination(*MSComm1, argument(DstSlaveAddr));
    CommandSet::SendMasterTxRx(*MSComm1, argument(MTxTextBox));
    CommandSet::SendMasterRx(*MSComm1, argument(BytesToRead));
    startMaster(MasterTxRxBtn, "<<Master TxRx AUTO-REPEAT in Progress>>", "<<Master TxRx in Progress>>");
}

void Form1::WatchDogTimer1_Timer()
{
    WatchDogTimer1->stop();
    MsgBox(QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ..."));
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

    switch (row.timer) {
    case Timer::None:
        break;
    case Timer::AutoRepeat:
        AutoRepeatTimer1->startFrom(completedNs);
        break;
    case Timer::Retry:
        RetryTimer1->startFrom(completedNs);
        break;
    }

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
