#pragma once

#include "console/Controls.h"
#include "console/Form1.h"
#include "support/ModelProbes.h"
#include "support/RecordingPresenter.h"
#include "support/StubCommControl.h"

#include <QCheckBox>
#include <QtTest>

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

    // Open pressed and its commands sent after the reset pause.
    bool openSent() { return ::openSent(form->model(), *port); }

    // Open pressed and confirmed: the link is up, records cleared.
    void openLink()
    {
        QVERIFY2(openSent(), "the open command was not sent after the reset pause");
        port->feed("/OCC\r");
        clearRecords();
    }

    void clearRecords()
    {
        port->clearRecords();
        messages->messages.clear();
    }

    QString buttons() const { return buttonFlags(*form); }
    // Which operation is active, as "Active||" for master transmit.
    QString tags() const { return activeTags(form->model()); }
    // Which timers run, as "W" (watchdog), "R" (retry) and "A" (auto-repeat).
    QString timers() const { return timerFlags(form->model()); }

    StubCommControl *port;
    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
};
