/*
 * Joins the window's controls to the console's model in both directions. Button clicks, entry
 * texts and the repeat box go to the model; its signals come back as enabled states, status and
 * data lines, and messages. The constructor copies the present entries and enabled states across
 * before it relies on change signals, since those report only what changes later. Help buttons
 * bypass the model and show their fixed text directly.
 */
#include "Form1.h"

#include "Controls.h"
#include "HelpTexts.h"
#include "MessagePresenter.h"

#include "platform/CommControl.h"

#include <QCheckBox>

using Quarvzt::ConsoleModel;

Form1::Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages, QWidget *parent,
             Quarvzt::ConsoleTiming timing)
    : QWidget(parent), Form1Controls(Form1Build::build(this)), m_messages(std::move(messages)),
      m_model(std::make_unique<ConsoleModel>(std::move(comm), timing))
{
    if (!m_messages)
        m_messages = std::make_unique<MessageBoxPresenter>();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Skorvel To Quarv/ZT App"));
    ConsoleModel *model = m_model.get();

    // Button i belongs to kHelp[i], as createControls() makes the help buttons by walking that
    // table.
    for (size_t i = 0; i < helpButtons.size(); ++i) {
        const QString text = QString::fromLatin1(kHelp[i].text);
        connect(helpButtons[i], &CommandButton::Click, this, [this, text] { m_messages->showMessage(this, text); });
    }
    connect(OpenBtn, &CommandButton::Click, model, &ConsoleModel::open);
    connect(CloseBtn, &CommandButton::Click, model, &ConsoleModel::close);
    connect(MasterTxBtn, &CommandButton::Click, model, &ConsoleModel::masterTx);
    connect(MasterRxBtn, &CommandButton::Click, model, &ConsoleModel::masterRx);
    connect(MasterTxRxBtn, &CommandButton::Click, model, &ConsoleModel::masterTxRx);

    // The entries' texts reach the model as they change; each reads the
    // entry's text of the moment, which is already free of what it drops.
    const std::pair<EntryBox *, ConsoleModel::Entry> entries[] = {
        {ComPortTBx, ConsoleModel::Entry::ComPort},       {QuarvAddress, ConsoleModel::Entry::OwnAddress},
        {DstSlaveAddr, ConsoleModel::Entry::Destination}, {BytesToRead, ConsoleModel::Entry::BytesToRead},
        {MTxTextBox, ConsoleModel::Entry::MasterTxData},  {STxTextBox, ConsoleModel::Entry::SlaveTxData},
    };
    for (const auto &[box, entry] : entries) {
        model->setEntry(entry, box->text());
        // The init captures copy box and entry, since a C++17 lambda cannot capture structured
        // bindings by name alone.
        connect(box, &QLineEdit::textChanged, model, [model, box = box, entry = entry] { model->setEntry(entry, box->text()); });
    }
    model->setAutoRepeat(AutoRepeat->isChecked());
    connect(AutoRepeat, &QCheckBox::toggled, model, &ConsoleModel::setAutoRepeat);

    // Replaces the states build() gave these controls with the model's own; the cast relies on the
    // enum's values running from 0 to kControlCount - 1.
    for (int i = 0; i < ConsoleModel::kControlCount; ++i) {
        const auto control = ConsoleModel::Control(i);
        controlOf(control)->setEnabled(model->isEnabled(control));
    }
    connect(model, &ConsoleModel::enabledChanged, this,
            [this](ConsoleModel::Control control, bool enabled) { controlOf(control)->setEnabled(enabled); });
    connect(model, &ConsoleModel::statusShown, StatusBox, &TextBox::display);
    connect(model, &ConsoleModel::dataShown, DataBox, &TextBox::display);
    connect(model, &ConsoleModel::messageRaised, this, [this](const QString &text) { m_messages->showMessage(this, text); });

    OpenBtn->setFocus();
}

// The model goes first: closing the window releases the port and sends nothing.
Form1::~Form1()
{
    // The controls are child widgets and outlive this body, so a signal the model sends while it
    // ends still finds them.
    m_model.reset();
}

QWidget *Form1::controlOf(ConsoleModel::Control control) const
{
    switch (control) {
    case ConsoleModel::Control::Open: return OpenBtn;
    case ConsoleModel::Control::MasterTx: return MasterTxBtn;
    case ConsoleModel::Control::MasterRx: return MasterRxBtn;
    case ConsoleModel::Control::MasterTxRx: return MasterTxRxBtn;
    case ConsoleModel::Control::Close: return CloseBtn;
    }
    // Reached only by a value outside the cases above; callers use the result without a null
    // check, so it must be a real control.
    return OpenBtn;
}
