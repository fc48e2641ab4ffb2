#pragma once

#include "model/ConsoleModel.h"
#include "support/ModelProbes.h"
#include "support/StubCommControl.h"

#include <QStringList>
#include <QtTest>

#include <array>
#include <functional>
#include <memory>

// The console's model over a recording port, seen through a view of its own
// that does what the window does with the model's signals: it keeps the
// controls' enabled flags and the two lines, and takes each message as an
// operator who presses OK at once. Tests may set the view's state, as they
// could set the window's.
struct ModelFixture
{
    using Model = Quarvzt::ConsoleModel;
    using Entry = Model::Entry;
    using Control = Model::Control;

    explicit ModelFixture(Quarvzt::ConsoleTiming timing = Quarvzt::ConsoleTiming())
    {
        auto comm = std::make_unique<StubCommControl>();
        port = comm.get();
        model = std::make_unique<Model>(std::move(comm), timing);
        status = model->status();
        data = model->data();
        for (int i = 0; i < Model::kControlCount; ++i)
            enabled[size_t(i)] = model->isEnabled(Control(i));
        QObject::connect(model.get(), &Model::enabledChanged, [this](Control c, bool on) { enabled[size_t(c)] = on; });
        QObject::connect(model.get(), &Model::statusShown, [this](const QString &t) {
            status = t;
            statuses << t;
        });
        QObject::connect(model.get(), &Model::dataShown, [this](const QString &t) { data = t; });
        QObject::connect(model.get(), &Model::messageRaised, [this](const QString &t) {
            messages << t;
            if (whileShown)
                whileShown(t);
        });
    }

    // Open pressed and its commands sent after the reset pause.
    bool openSent() { return ::openSent(*model, *port); }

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
        messages.clear();
        statuses.clear();
    }

    // The operator's press of a button, by the window's name for it.
    void press(const QString &button)
    {
        if (button == QLatin1String("OpenBtn"))
            model->open();
        else if (button == QLatin1String("CloseBtn"))
            model->close();
        else if (button == QLatin1String("MasterTxBtn"))
            model->masterTx();
        else if (button == QLatin1String("MasterRxBtn"))
            model->masterRx();
        else if (button == QLatin1String("MasterTxRxBtn"))
            model->masterTxRx();
        else
            QFAIL(qPrintable(QStringLiteral("no button %1").arg(button)));
    }

    // Enabled flags of Open, MTx, MRx, MTxRx and Close, as "10000".
    QString buttons() const
    {
        QString s;
        for (bool on : enabled)
            s += on ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

    void setButtons(const QString &flags)
    {
        for (int i = 0; i < Model::kControlCount; ++i)
            enabled[size_t(i)] = flags[i] == QLatin1Char('1');
    }

    // Which operation is active, as "Active||" for master transmit.
    QString tags() const { return activeTags(*model); }

    // Makes "MTx", "MRx" or "MTxRx" the active operation (none for anything
    // else) as its start does, leaving nothing else of that start: no timer
    // runs and the records are cleared. Lines and buttons are the caller's.
    void makeActive(const QString &operation)
    {
        if (operation == QLatin1String("MTx"))
            model->masterTx();
        else if (operation == QLatin1String("MRx"))
            model->masterRx();
        else if (operation == QLatin1String("MTxRx"))
            model->masterTxRx();
        model->watchDogTimer().stop();
        clearRecords();
    }

    // Which timers run, as "W" (watchdog), "R" (retry) and "A" (auto-repeat).
    QString timers() const { return timerFlags(*model); }

    StubCommControl *port;
    std::unique_ptr<Model> model;
    std::array<bool, Model::kControlCount> enabled{};
    QString status;
    QString data;
    QStringList statuses; // every text put on the status line
    QStringList messages;
    std::function<void(const QString &)> whileShown;
};
