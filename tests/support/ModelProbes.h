#pragma once

#include "model/ConsoleModel.h"
#include "support/StubCommControl.h"

#include <QString>
#include <QtTest>

// What the tests read of the console's model, the same whether a window shows
// it or not.

// Open pressed and its commands sent after the reset pause.
inline bool openSent(Quarvzt::ConsoleModel &model, const StubCommControl &port)
{
    model.open();
    return QTest::qWaitFor([&] { return !port.writes.isEmpty() && port.writes.last() == "/O\r"; }, 2000);
}

// Which timers run, as "W" (watchdog), "R" (retry) and "A" (auto-repeat).
inline QString timerFlags(const Quarvzt::ConsoleModel &model)
{
    QString s;
    if (model.watchDogTimer().isActive())
        s += QLatin1Char('W');
    if (model.retryTimer().isActive())
        s += QLatin1Char('R');
    if (model.autoRepeatTimer().isActive())
        s += QLatin1Char('A');
    return s;
}

// Which operation is active, as "Active||" for master transmit.
inline QString activeTags(const Quarvzt::ConsoleModel &model)
{
    using O = Quarvzt::ConsoleModel::Operation;
    const auto tag = [&model](O o) { return model.isActive(o) ? QStringLiteral("Active") : QString(); };
    return tag(O::MasterTx) + QLatin1Char('|') + tag(O::MasterRx) + QLatin1Char('|') + tag(O::MasterTxRx);
}
