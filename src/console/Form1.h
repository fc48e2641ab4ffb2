#pragma once

#include "adapter/DispatchTable.h"
#include "adapter/ResponseReceiver.h"
#include "console/EntryChecks.h"
#include "console/MessagePresenter.h"
#include "platform/CommControl.h"

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CommandButton;
class DeadlineTimer;
class EntryBox;
class QCheckBox;
class QLabel;
class TextBox;

// The console window: every control, the timers, the serial control and the
// receive state, and the handlers that act on them.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWatchDogMs = 5000;
    static constexpr int kRetryMs = 500;
    static constexpr int kAutoRepeatMs = 25;
    // The adapter needs this long after the reset command before it listens.
    static constexpr int kResetPauseMs = 20;

    static const char *const kActive;

    static constexpr qreal kMaxControlPoints = 8.0;
    static constexpr qreal kMinControlPoints = 6.0;

    explicit Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages = nullptr,
                   QWidget *parent = nullptr);
    ~Form1() override;

    CommandButton *OpenBtn = nullptr;
    CommandButton *CloseBtn = nullptr;
    CommandButton *MasterTxBtn = nullptr;
    CommandButton *MasterRxBtn = nullptr;
    CommandButton *MasterTxRxBtn = nullptr;
    QCheckBox *AutoRepeat = nullptr;
    EntryBox *ComPortTBx = nullptr;
    EntryBox *QuarvAddress = nullptr;
    EntryBox *DstSlaveAddr = nullptr;
    EntryBox *BytesToRead = nullptr;
    EntryBox *MTxTextBox = nullptr;
    EntryBox *STxTextBox = nullptr;
    TextBox *StatusBox = nullptr;
    TextBox *DataBox = nullptr;
    DeadlineTimer *WatchDogTimer1 = nullptr;
    DeadlineTimer *RetryTimer1 = nullptr;
    DeadlineTimer *AutoRepeatTimer1 = nullptr;
    CommControl *MSComm1 = nullptr;

    std::vector<CommandButton *> helpButtons() const { return m_helpButtons; }
    const ResponseReceiver &receiver() const { return m_receiver; }

    int autoRepeatValue() const;
    // Whether the caption of a label, button or check box fits its control in that font.
    bool captionFits(const QWidget *control, const QFont &font) const;

public slots:
    void OpenBtn_Click();
    void CloseBtn_Click();
    void MasterTxBtn_Click();
    void MasterRxBtn_Click();
    void MasterTxRxBtn_Click();
    void WatchDogTimer1_Timer();
    void RetryTimer1_Timer();
    void AutoRepeatTimer1_Timer();
    void MSComm1_OnComm();

private:
    void createControls();
    void describeControls();
    void placeControls();
    void fitControlFont();
    void MsgBox(const QString &text);
    void ResetOpButtons();
    // Runs the checks in order; at the first refusal shows its message, hands the buttons back and says no.
    bool entriesPass(std::initializer_list<std::function<CheckOutcome()>> checks);
    void setFourButtons(bool enabled);
    void repeatOrHandBack();
    void startMaster(CommandButton *own, const char *statusAuto, const char *statusPlain);
    // completedNs: when the line's CR was read; the waits a row starts count from then.
    void applyResponse(const Dispatch::Row &row, const ResponseReceiver::Line &line, qint64 completedNs);
    void portLost(const QString &device);

    std::unique_ptr<CommControl> m_comm;
    std::unique_ptr<MessagePresenter> m_messages;
    ResponseReceiver m_receiver;
    std::vector<QLabel *> m_labels;
    std::vector<CommandButton *> m_helpButtons;
};
