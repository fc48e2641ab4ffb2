#pragma once

#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/DeadlineTimer.h"
#include "support/RecordingPresenter.h"
#include "support/StubCommControl.h"

#include <QCheckBox>
#include <QTimer>

#include <memory>

// Enabled flags of Open, MTx, MRx, MTxRx and Close, as "10000".
inline QString buttonFlags(const Form1 &form)
{
    QString s;
    for (const QWidget *b : {static_cast<QWidget *>(form.ui().OpenBtn), static_cast<QWidget *>(form.ui().MasterTxBtn),
                             static_cast<QWidget *>(form.ui().MasterRxBtn), static_cast<QWidget *>(form.ui().MasterTxRxBtn),
                             static_cast<QWidget *>(form.ui().CloseBtn)})
        s += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The window over a recording port and message box.
struct ConsoleFixture
{
    ConsoleFixture()
    {
        auto comm = std::make_unique<StubCommControl>();
        auto box = std::make_unique<RecordingPresenter>();
        port = comm.get();
        messages = box.get();
        form = std::make_unique<Form1>(std::move(comm), std::move(box));
    }

    // Open pressed and confirmed: the link is up, records cleared.
    void openLink()
    {
        form->OpenBtn_Click();
        port->feed("/OCC\r");
        clearRecords();
    }

    void clearRecords()
    {
        port->writes.clear();
        port->writeTimesNs.clear();
        port->droppedWrites.clear();
        port->calls.clear();
        messages->messages.clear();
    }

    QString buttons() const { return buttonFlags(*form); }

    void setButtons(const QString &flags)
    {
        QWidget *all[] = {form->ui().OpenBtn, form->ui().MasterTxBtn, form->ui().MasterRxBtn, form->ui().MasterTxRxBtn, form->ui().CloseBtn};
        for (int i = 0; i < 5; ++i)
            all[i]->setEnabled(flags[i] == QLatin1Char('1'));
    }

    QString tags() const
    {
        return form->ui().MasterTxBtn->Tag + QLatin1Char('|') + form->ui().MasterRxBtn->Tag + QLatin1Char('|') + form->ui().MasterTxRxBtn->Tag;
    }

    // Which timers run, as "W" (watchdog), "R" (retry) and "A" (auto-repeat).
    QString timers() const
    {
        QString s;
        if (form->ui().WatchDogTimer1->isActive())
            s += QLatin1Char('W');
        if (form->ui().RetryTimer1->isActive())
            s += QLatin1Char('R');
        if (form->ui().AutoRepeatTimer1->isActive())
            s += QLatin1Char('A');
        return s;
    }

    StubCommControl *port;
    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
};
