#pragma once

#include "adapter/DispatchTable.h"
#include "adapter/ResponseReceiver.h"
#include "console/EntryChecks.h"
#include "console/Form1Build.h"
#include "console/MessagePresenter.h"
#include "platform/CommControl.h"

#include <QWidget>

#include <memory>

struct MasterOperation;

// The waits of the three timers. The window runs on these defaults; tests
// that only count ticks shorten them.
struct Form1Timing
{
    int watchDogMs = 5000;
    int retryMs = 500;
    int autoRepeatMs = 25;
};

// The console window: the timers, the serial control and the receive state,
// and the handlers that act on them. Form1Build makes its controls.
class Form1 : public QWidget, private Form1Controls
{
    Q_OBJECT
public:
    // The adapter needs this long after the reset command before it listens.
    static constexpr int kResetPauseMs = 20;

    static const char *const kActive;

    explicit Form1(std::unique_ptr<CommControl> comm, std::unique_ptr<MessagePresenter> messages = nullptr,
                   QWidget *parent = nullptr, Form1Timing timing = Form1Timing());
    ~Form1() override;

    // The controls, timers and serial control, for looking at and driving them.
    const Form1Controls &ui() const { return *this; }
    const ResponseReceiver &receiver() const { return m_receiver; }

    int autoRepeatValue() const;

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
    void MsgBox(const QString &text);
    void ResetOpButtons();
    void setFourButtons(bool enabled);
    void repeatOrHandBack();
    // Checks the operation's entries in order (the first refusal shows its
    // message and hands the buttons back), then sends them and waits.
    void runMaster(const MasterOperation &op);
    // completedNs: when the line's CR was read; the waits a row starts count from then.
    void applyResponse(const Dispatch::Row &row, const ResponseReceiver::Line &line, qint64 completedNs);
    void portLost(const QString &device);
    void outputDropped(int count);

    std::unique_ptr<CommControl> m_comm;
    std::unique_ptr<MessagePresenter> m_messages;
    ResponseReceiver m_receiver;
    // An operator facing a silent adapter needs one time-out box, not one per
    // wait that ran out while it was open.
    bool m_timeOutShown = false;
};
