#pragma once

#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/DeadlineTimer.h"
#include "support/RecordingPresenter.h"
#include "support/StubCommControl.h"

#include <QCheckBox>
#include <QTimer>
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
    bool openSent()
    {
        form->model().open();
        return QTest::qWaitFor([&] { return !port->writes.isEmpty() && port->writes.last() == "/O\r"; }, 2000);
    }

    // Open pressed and confirmed: the link is up, records cleared.
    void openLink()
    {
        QVERIFY2(openSent(), "the open command was not sent after the reset pause");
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

    // Which operation is active, as "Active||" for master transmit.
    QString tags() const
    {
        using O = Quarvzt::ConsoleModel::Operation;
        const auto tag = [this](O o) { return form->model().isActive(o) ? QStringLiteral("Active") : QString(); };
        return tag(O::MasterTx) + QLatin1Char('|') + tag(O::MasterRx) + QLatin1Char('|') + tag(O::MasterTxRx);
    }

    // Makes "MTx", "MRx" or "MTxRx" the active operation (none for anything
    // else) as its start does, leaving nothing else of that start: no timer
    // runs and the records are cleared. Lines and buttons are the caller's.
    void makeActive(const QString &operation)
    {
        if (operation == QLatin1String("MTx"))
            form->model().masterTx();
        else if (operation == QLatin1String("MRx"))
            form->model().masterRx();
        else if (operation == QLatin1String("MTxRx"))
            form->model().masterTxRx();
        form->model().watchDogTimer().stop();
        clearRecords();
    }

    // Which timers run, as "W" (watchdog), "R" (retry) and "A" (auto-repeat).
    QString timers() const
    {
        QString s;
        if (form->model().watchDogTimer().isActive())
            s += QLatin1Char('W');
        if (form->model().retryTimer().isActive())
            s += QLatin1Char('R');
        if (form->model().autoRepeatTimer().isActive())
            s += QLatin1Char('A');
        return s;
    }

    StubCommControl *port;
    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
};
