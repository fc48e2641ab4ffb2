/*
 * Drives the console model without a window: tests set entries, call open, close or a master
 * operation, or fire a timer, and then compare what the port recorded with the status, messages,
 * buttons, timers and tags the fixture reports. Timer ticks are mostly emitted by hand, which runs
 * the handler at once instead of after the interval. The fixture packs state into short strings:
 * five digits for the buttons, Open first and Close last; W for a running watchdog; and the tags
 * of MTx, MRx and MTxRx between bars. openLink brings the link up, and clearRecords drops what the
 * preparation left, so the comparisons see the tested step alone.
 */
#include "support/ModelFixture.h"

#include <QTimer>
#include <QtTest>

#include <cerrno>

namespace {
// The first three writes are the reset and leave during open(); the own address and the open
// command follow after a pause.
const QList<QByteArray> kOpenWrites{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"};
// Port number and settings are set before the port is opened, and the tests compare that order
// too.
const QStringList kOpenCalls{"CommPort=1", "Settings=19200,N,8,1,XOnXOff", "PortOpen=true"};

} // namespace

class TestHandlers : public QObject
{
    Q_OBJECT

private slots:
    void openSendsTheOpenSequence();
    void openPausesAfterReset_data();
    void openPausesAfterReset();
    void openTakesRoundedPortNumber_data();
    void openTakesRoundedPortNumber();
    void openSendsOwnAddressAsTyped();
    void openRefusesEntries_data();
    void openRefusesEntries();
    void openThatCannotOpenThePort();
    void openThatFailsAfterItBegan_data();
    void openThatFailsAfterItBegan();
    void openAgainClosesFirst();
    void closeAsksTheAdapter();
    void closeOnClosedPort();

    void masterOperationStarts_data();
    void masterOperationStarts();
    void masterOperationRefuses_data();
    void masterOperationRefuses();
    void tagsFollowTheLastStart();
    void refusalKeepsMasterTxTag();
    void masterOperationOnClosedPort();

    void watchdogTimesOut();
    void oneTimeOutBoxAtATime();
    void ticksDecide_data();
    void ticksDecide();
    void refusalInRunStartedByTick();
    void autoRepeatReadAtEachStart();

    void droppedOutputIsReported();
};

void TestHandlers::openSendsTheOpenSequence()
{
    ModelFixture c;
    c.model->open();
    QCOMPARE(c.port->calls, kOpenCalls);
    // Directly after open() returns just the reset is out; the rest needs the event loop, hence
    // the waiting comparison that follows.
    QCOMPARE(c.port->writes, kOpenWrites.mid(0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(c.port->writes, kOpenWrites, 1000);
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.status, QStringLiteral("<<Attempting to Open Quarv Link>>"));
    // No button is enabled while the adapter's answer is awaited; the watchdog is what ends the
    // wait if none comes.
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QVERIFY(c.messages.isEmpty());
}

void TestHandlers::openPausesAfterReset_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::newRow("reset leaves at once") << 0;
    QTest::newRow("reset held by the driver for 30 ms") << 30;
}

void TestHandlers::openPausesAfterReset()
{
    // The pause counts from when the reset has left the driver, and the
    // window goes on during it: what is posted behind the click runs first.
    QFETCH(int, heldMs);
    ModelFixture c;
    // Stays at -1 if the posted call never ran, which the comparison with 3 would reveal.
    qsizetype writesWhenPostedRan = -1;
    // Posted before open() but run by the event loop. Seeing 3 writes then means open() had
    // returned and the pause was still going on.
    QTimer::singleShot(0, this, [&] { writesWhenPostedRan = c.port->writes.size(); });
    // Three unsent bytes stand for a reset the driver still holds; the timer below releases them
    // after heldMs.
    c.port->unsent = heldMs > 0 ? 3 : 0;
    QTimer::singleShot(heldMs, this, [&] { c.port->unsent = 0; });
    c.model->open();
    QCOMPARE(c.port->writes.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(c.port->writeTimesNs.size(), 5, 1000);
    QCOMPARE(writesWhenPostedRan, qsizetype(3));
    // Index 2 is the last reset byte and index 3 the address command. Held for 30 ms, the gap must
    // be at least 30 + 20 = 50 ms; not held, at least 20 ms.
    const qint64 pause = c.port->writeTimesNs[3] - c.port->writeTimesNs[2];
    QVERIFY2(pause >= (heldMs + 20) * 1'000'000LL, qPrintable(QStringLiteral("pause of %1 ns").arg(pause)));
}

void TestHandlers::openTakesRoundedPortNumber_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("port");
    // Halves go to the even neighbour: 1.5 and 2.5 both give 2, while 3.5 gives 4. Rounding halves
    // up would open port 3 for the second row.
    QTest::newRow("1.5 opens 2") << "1.5" << 2;
    QTest::newRow("2.5 opens 2") << "2.5" << 2;
    QTest::newRow("3.5 opens 4") << "3.5" << 4;
    QTest::newRow("whole number opens itself") << "7" << 7;
}

void TestHandlers::openTakesRoundedPortNumber()
{
    QFETCH(QString, entry);
    QFETCH(int, port);
    ModelFixture c;
    c.model->setEntry(ModelFixture::Entry::ComPort, entry);
    c.model->open();
    QCOMPARE(c.port->calls.first(), QStringLiteral("CommPort=%1").arg(port));
}

void TestHandlers::openSendsOwnAddressAsTyped()
{
    ModelFixture c;
    // The lower-case entry is accepted and passed on without changing its case.
    c.model->setEntry(ModelFixture::Entry::OwnAddress, QStringLiteral("6e"));
    QVERIFY(c.openSent());
    // value(3) yields an empty array if the write is missing, so the test fails with a comparison
    // instead of an index error.
    QCOMPARE(c.port->writes.value(3), QByteArray("/I6e\r"));
}

void TestHandlers::openRefusesEntries_data()
{
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("message");
    // The port number is checked first and its refusal ends the attempt, so the bad address brings
    // no second message.
    QTest::newRow("both invalid: port message alone") << "0" << "FF" << "Invalid Communications Port Number.";
    // Rounded to even, 99.5 would become 100; the entry is refused instead.
    QTest::newRow("99.5 refused") << "99.5" << "6E" << "Invalid Communications Port Number.";
    QTest::newRow("own address odd") << "1" << "6F" << "Invalid Quarv's Own Slave Address.";
    QTest::newRow("own address empty") << "1" << "" << "Invalid Quarv's Own Slave Address.";
}

void TestHandlers::openRefusesEntries()
{
    QFETCH(QString, comPort);
    QFETCH(QString, own);
    QFETCH(QString, message);
    ModelFixture c;
    c.model->setEntry(ModelFixture::Entry::ComPort, comPort);
    c.model->setEntry(ModelFixture::Entry::OwnAddress, own);
    c.model->open();
    QCOMPARE(c.messages, QStringList{message});
    // Entries are checked before the port is touched: no number is set, nothing is opened and
    // nothing is written.
    QVERIFY(c.port->calls.isEmpty());
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    QCOMPARE(c.status, QStringLiteral("<<Quarv/ZT Link Closed>>"));
}

void TestHandlers::openThatCannotOpenThePort()
{
    ModelFixture c;
    c.port->failOpenWith = QStringLiteral("Could not open Comm Port 1 (/dev/ttyS0): permission denied.");
    c.model->open();
    // The port's own error text reaches the operator unchanged.
    QCOMPARE(c.messages, QStringList{c.port->failOpenWith});
    QVERIFY(c.port->writes.isEmpty());
    // An empty droppedWrites shows that the reset was not even attempted on the port that failed
    // to open.
    QVERIFY(c.port->droppedWrites.isEmpty());
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));

    c.port->failOpenWith.clear(); // the operator fixes it and tries again
    QVERIFY(c.openSent());
    QCOMPARE(c.port->writes, kOpenWrites);
}

// A port across a network is opened at once and reached later: its refusal
// then is told as an open that fails at once is, and Open is the way back.
void TestHandlers::openThatFailsAfterItBegan_data()
{
    // Picks the moment of the failure: while the open command is still held back by the reset
    // pause, or after it has been sent.
    QTest::addColumn<bool>("afterOpenSent");
    QTest::newRow("during the reset pause") << false;
    QTest::newRow("after the open command") << true;
}

void TestHandlers::openThatFailsAfterItBegan()
{
    QFETCH(bool, afterOpenSent);
    ModelFixture c;
    if (afterOpenSent) {
        QVERIFY(c.openSent());
    } else {
        c.model->open();
        QCOMPARE(c.model->status(), QStringLiteral("<<Attempting to Open Quarv Link>>"));
    }
    c.port->failPendingOpen(QStringLiteral("the host refused the connection."), ECONNREFUSED);
    // The model puts the port number and name in front of the reason. The comparison retries
    // because the report may arrive through the event loop.
    QTRY_COMPARE(c.messages, QStringList{"Could not open Comm Port 1 (stub): the host refused the connection."});
    QCOMPARE(c.model->status(), QStringLiteral("<<Quarv/ZT Link Closed>>"));
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    QTest::qWait(Quarvzt::Link::kResetPauseMs + 20); // a reset pause that ran on would send the open command now
    QCOMPARE(c.port->droppedWrites, QList<QByteArray>());

    // A full, clean sequence on the next try shows that the failed one left no half-finished state
    // behind.
    c.clearRecords();
    QVERIFY(c.openSent());
    QCOMPARE(c.port->writes, kOpenWrites);
}

void TestHandlers::openAgainClosesFirst()
{
    ModelFixture c;
    c.openLink();
    // Without the adapter's confirmation the port stays open, which is the state the next open()
    // has to deal with.
    c.model->close(); // no confirmation comes
    c.clearRecords();
    QVERIFY(c.openSent());
    // The old port is closed before the new number and settings are applied.
    QCOMPARE(c.port->calls, QStringList{"PortOpen=false"} + kOpenCalls);
    QCOMPARE(c.port->writes, kOpenWrites);
}

void TestHandlers::closeAsksTheAdapter()
{
    ModelFixture c;
    c.openLink();
    c.model->setAutoRepeat(true);
    c.model->masterTx();
    emit c.model->watchDogTimer().timeout(); // time-out: Close alone enabled
    // Started by hand so that the timers check below can tell whether Close touches it.
    c.model->watchDogTimer().start();
    // Leftover received data, put there to show that Close clears it.
    c.data = QStringLiteral("~01");
    c.clearRecords();

    c.model->close();
    QCOMPARE(c.port->writes, QList<QByteArray>{"/C\r"});
    QCOMPARE(c.status, QStringLiteral("<<Closing Quarv/ZT Link>>"));
    QCOMPARE(c.data, QString());
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    QCOMPARE(c.timers(), QStringLiteral("W")); // Close leaves the watchdog alone
    // Close only sends the request; the port itself stays open until the adapter confirms.
    QVERIFY(c.model->link().isOpen());
    // Neither the active operation nor Auto Repeat is reset by Close.
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
    QCOMPARE(c.model->autoRepeat(), true);
}

void TestHandlers::closeOnClosedPort()
{
    ModelFixture c;
    // Close alone enabled, as a time-out leaves the buttons, here with a port that was never
    // opened.
    c.setButtons(QStringLiteral("00001"));
    c.model->close();
    // The command is still issued and recorded as dropped, and the operator gets Open back even
    // though no answer can come.
    QCOMPARE(c.port->droppedWrites, QList<QByteArray>{"/C\r"});
    QCOMPARE(c.status, QStringLiteral("<<Closing Quarv/ZT Link>>"));
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
}

void TestHandlers::masterOperationStarts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QString>("mtxData");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("status");
    // Exactly one tag is expected per row, in the order MTx, MRx, MTxRx.
    QTest::addColumn<QString>("tags");

    QTest::newRow("MTx") << "MasterTxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"} << "<<Master Tx in Progress>>" << "Active||";
    QTest::newRow("MTx auto-repeat") << "MasterTxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"} << "<<Master Tx AUTO-REPEAT in Progress>>" << "Active||";
    // Empty transmit data is allowed and gives a bare /T, not a refusal.
    QTest::newRow("MTx empty data") << "MasterTxBtn" << false << "" << QList<QByteArray>{"/D4E\r", "/T\r"} << "<<Master Tx in Progress>>" << "Active||";
    QTest::newRow("MRx") << "MasterRxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/R1\r"} << "<<Master Rx in Progress>>" << "|Active|";
    QTest::newRow("MRx auto-repeat") << "MasterRxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/R1\r"} << "<<Master Rx AUTO-REPEAT in Progress>>" << "|Active|";
    QTest::newRow("MTxRx") << "MasterTxRxBtn" << false << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/*T~00~01~02\r", "/R1\r"} << "<<Master TxRx in Progress>>" << "||Active";
    QTest::newRow("MTxRx auto-repeat") << "MasterTxRxBtn" << true << "~00~01~02" << QList<QByteArray>{"/D4E\r", "/*T~00~01~02\r", "/R1\r"} << "<<Master TxRx AUTO-REPEAT in Progress>>" << "||Active";
    QTest::newRow("MTxRx empty data") << "MasterTxRxBtn" << false << "" << QList<QByteArray>{"/D4E\r", "/*T\r", "/R1\r"} << "<<Master TxRx in Progress>>" << "||Active";
}

void TestHandlers::masterOperationStarts()
{
    QFETCH(QString, button);
    QFETCH(bool, autoRepeat);
    QFETCH(QString, mtxData);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, status);
    QFETCH(QString, tags);

    ModelFixture c;
    c.openLink();
    c.model->setAutoRepeat(autoRepeat);
    c.model->setEntry(ModelFixture::Entry::MasterTxData, mtxData);
    // Shows that starting an operation leaves received data in place, whereas Close empties it.
    c.data = QStringLiteral("kept");
    c.press(button);

    QCOMPARE(c.port->writes, writes);
    QCOMPARE(c.status, status);
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.tags(), tags);
    QCOMPARE(c.data, QStringLiteral("kept"));
}

void TestHandlers::masterOperationRefuses_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dst");
    QTest::addColumn<QString>("mtxData");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("MTx bad destination") << "MasterTxBtn" << "FF" << "~00" << "1" << "Invalid Destination Slave Address.";
    // The message names the first bad group: ~01 passes, ~ZZ is reported, and ~0G is not
    // mentioned.
    QTest::newRow("MTx bad data") << "MasterTxBtn" << "4E" << "~01~ZZ~0G" << "1" << "Invalid Master Tx Data (~ZZ).";
    // Three characters plus 99 times three make 300. The length message wins although the first
    // group is malformed, so length is checked before content.
    QTest::newRow("MTx 300 characters, first group bad") << "MasterTxBtn" << "4E" << ("!00" + QString("~01").repeated(99)) << "1" << "Master Tx Data Too Long.";
    QTest::newRow("MRx bad destination first") << "MasterRxBtn" << "1" << "~00" << "101" << "Invalid Destination Slave Address.";
    // The transmit data is bad as well, but MRx does not use it, so the byte count is what gets
    // reported.
    QTest::newRow("MRx bad bytes") << "MasterRxBtn" << "4E" << "bad" << "101" << "Invalid Bytes to Read Value.";
    QTest::newRow("MTxRx destination and bytes bad") << "MasterTxRxBtn" << "FF" << "~00" << "101" << "Invalid Destination Slave Address.";
    // Destination, data, bytes is the order of checks for MTxRx. "~0" is an incomplete group, and
    // the message then shows the expected form instead of the group.
    QTest::newRow("MTxRx data before bytes") << "MasterTxRxBtn" << "4E" << "~0" << "101" << "Invalid Master Tx Data (~00~01...~FF).";
    QTest::newRow("MTxRx bytes checked last") << "MasterTxRxBtn" << "4E" << "~00" << "101" << "Invalid Bytes to Read Value.";
}

void TestHandlers::masterOperationRefuses()
{
    QFETCH(QString, button);
    QFETCH(QString, dst);
    QFETCH(QString, mtxData);
    QFETCH(QString, bytes);
    QFETCH(QString, message);

    ModelFixture c;
    c.openLink();
    // An earlier MTxRx is marked active so that the clearing of its tag by the refusal can be
    // seen.
    c.makeActive(QStringLiteral("MTxRx"));
    c.status = QStringLiteral("before");
    c.model->setEntry(ModelFixture::Entry::Destination, dst);
    c.model->setEntry(ModelFixture::Entry::MasterTxData, mtxData);
    c.model->setEntry(ModelFixture::Entry::BytesToRead, bytes);
    c.setButtons(QStringLiteral("00000"));
    // The buttons are handed back only after the operator closes the box.
    QString buttonsWhileShown;
    c.whileShown = [&](const QString &) { buttonsWhileShown = c.buttons(); };

    c.press(button);
    QCOMPARE(c.messages, QStringList{message});
    QCOMPARE(buttonsWhileShown, QStringLiteral("00000"));
    QVERIFY(c.port->writes.isEmpty());
    // Everything but Open is handed back, since the link is still up and the operator can correct
    // the entry.
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
    QCOMPARE(c.timers(), QString());
    QCOMPARE(c.tags(), QStringLiteral("||"));
    QCOMPARE(c.status, QStringLiteral("before"));
    // The refused entry stays as typed, ready to be corrected.
    QCOMPARE(c.model->entry(ModelFixture::Entry::Destination), dst);
}

void TestHandlers::tagsFollowTheLastStart()
{
    ModelFixture c;
    c.openLink();
    c.model->masterTx();
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
    // Starting MRx takes the tag away from MTx, so a later repeat tick finds a single operation to
    // run.
    c.model->masterRx();
    QCOMPARE(c.tags(), QStringLiteral("|Active|"));
}

void TestHandlers::refusalKeepsMasterTxTag()
{
    ModelFixture c;
    c.openLink();
    c.model->masterTx();
    c.model->setEntry(ModelFixture::Entry::Destination, QStringLiteral("FF"));
    c.model->masterRx();
    // A refused MRx leaves an active MTx tag standing, in contrast to the MTxRx tag, which
    // masterOperationRefuses sees cleared.
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
}

// A tick after the close confirmation runs the operation on a closed port.
void TestHandlers::masterOperationOnClosedPort()
{
    ModelFixture c;
    c.openLink();
    c.model->setAutoRepeat(true);
    c.model->masterTx();
    // Completion and close confirmation arrive in one piece; the second closes the port, yet the
    // run's tag and Auto Repeat are still set.
    c.port->feed("/MTC\r/CCC\r");
    QVERIFY(!c.port->PortOpen());
    c.clearRecords();
    emit c.model->autoRepeatTimer().timeout();
    // The tick does not look at the port first: the commands are issued, dropped, and the watchdog
    // is started as in a normal run.
    QCOMPARE(c.port->droppedWrites, (QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QCOMPARE(c.status, QStringLiteral("<<Master Tx AUTO-REPEAT in Progress>>"));
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QCOMPARE(c.tags(), QStringLiteral("Active||"));
}

void TestHandlers::watchdogTimesOut()
{
    ModelFixture c;
    c.model->open();
    c.status = QStringLiteral("<<Attempting to Open Quarv Link>>");
    c.clearRecords();
    QString timersWhileShown;
    // Takes the timers while the box is up. An empty string means the watchdog was stopped before
    // the message, so it cannot fire again behind the box.
    c.whileShown = [&](const QString &) { timersWhileShown = c.timers(); };

    emit c.model->watchDogTimer().timeout();
    QCOMPARE(c.messages, QStringList{QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ...")});
    QCOMPARE(timersWhileShown, QString());
    // Close is the one way on after a time-out; the port is left open and the status text is not
    // changed.
    QCOMPARE(c.buttons(), QStringLiteral("00001"));
    QCOMPARE(c.status, QStringLiteral("<<Attempting to Open Quarv Link>>"));
    QVERIFY(c.port->writes.isEmpty());
    QVERIFY(c.port->PortOpen());
}

// Answers that come just too late under Auto Repeat run out one wait after
// another: while the operator has the time-out box in front of them, no
// further box is stacked on it; Close is still handed back each time.
void TestHandlers::oneTimeOutBoxAtATime()
{
    ModelFixture c;
    c.openLink();
    // Counts the boxes shown. The limit of 3 keeps the test from recursing without end if boxes
    // did stack up.
    int nested = 0;
    QString buttonsAfterNestedTick;
    c.whileShown = [&](const QString &) {
        if (nested++ < 3) {
            // Cleared first, so that 00001 afterwards can only come from the nested time-out.
            c.setButtons(QStringLiteral("00000"));
            emit c.model->watchDogTimer().timeout();
            buttonsAfterNestedTick = c.buttons();
        }
    };
    emit c.model->watchDogTimer().timeout();
    QCOMPARE(c.messages.size(), 1);
    // One pass through whileShown means the nested time-out opened no box of its own.
    QCOMPARE(nested, 1);
    QCOMPARE(buttonsAfterNestedTick, QStringLiteral("00001"));

    // Once it is closed, the next time-out shows its box again.
    emit c.model->watchDogTimer().timeout();
    // The hook runs a second time here and again fires a nested time-out; the count of 2, not 3,
    // shows that one is held back as well.
    QCOMPARE(c.messages.size(), 2);
}

void TestHandlers::ticksDecide_data()
{
    QTest::addColumn<QString>("timer"); // Retry or AutoRepeat
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("buttons");

    const QList<QByteArray> tx{"/D4E\r", "/T~00~01~02\r"};
    const QList<QByteArray> rx{"/D4E\r", "/R1\r"};
    const QList<QByteArray> txrx{"/D4E\r", "/*T~00~01~02\r", "/R1\r"};
    // Both timers get the same five rows, because their ticks are expected to take the same
    // decision.
    for (const char *timer : {"Retry", "AutoRepeat"}) {
        QTest::addRow("%s repeats MTx", timer) << timer << true << "Active||" << tx << "00000";
        QTest::addRow("%s repeats MRx", timer) << timer << true << "|Active|" << rx << "00000";
        QTest::addRow("%s repeats MTxRx", timer) << timer << true << "||Active" << txrx << "00000";
        QTest::addRow("%s hands back without AutoRepeat", timer) << timer << false << "Active||" << QList<QByteArray>{} << "01111";
        // Auto Repeat alone is not enough: with no operation marked active there is nothing to
        // repeat, and the buttons are handed back.
        QTest::addRow("%s hands back with no tag Active", timer) << timer << true << "||" << QList<QByteArray>{} << "01111";
    }
}

void TestHandlers::ticksDecide()
{
    QFETCH(QString, timer);
    QFETCH(bool, autoRepeat);
    QFETCH(QString, tags);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, buttons);

    ModelFixture c;
    c.openLink();
    const QStringList names{QStringLiteral("MTx"), QStringLiteral("MRx"), QStringLiteral("MTxRx")};
    // The position of "Active" between the bars picks the name: "|Active|" splits into three parts
    // with the match at index 1, which is MRx. For "||" indexOf gives -1 and value() returns an
    // empty name, so nothing is made active.
    c.makeActive(tags.isEmpty() ? QString() : names.value(int(tags.split(QLatin1Char('|')).indexOf(QStringLiteral("Active")))));
    QCOMPARE(c.tags(), tags);
    c.setButtons(QStringLiteral("00000"));
    c.model->setAutoRepeat(autoRepeat);
    DeadlineTimer *own = timer == QLatin1String("Retry") ? &c.model->retryTimer() : &c.model->autoRepeatTimer();
    // Emitting timeout does not start or stop the timer, so it is started here to let the test see
    // the handler stop it.
    own->start();

    if (timer == QLatin1String("Retry"))
        emit c.model->retryTimer().timeout();
    else
        emit c.model->autoRepeatTimer().timeout();

    QVERIFY(!own->isActive());
    QCOMPARE(c.port->writes, writes);
    QCOMPARE(c.buttons(), buttons);
    // A repeat starts the watchdog for the new run; handing back leaves no timer running.
    QCOMPARE(c.timers(), writes.isEmpty() ? QString() : QStringLiteral("W"));
}

void TestHandlers::refusalInRunStartedByTick()
{
    ModelFixture c;
    c.openLink();
    c.model->setAutoRepeat(true);
    c.model->masterTx();
    c.port->feed("/MTC\r");
    c.model->setEntry(ModelFixture::Entry::Destination, QStringLiteral("FF")); // edited while it ran
    c.clearRecords();
    // The repeat reads the entries afresh, so the edited destination is refused just as it would
    // be after a button press.
    emit c.model->autoRepeatTimer().timeout();
    QCOMPARE(c.messages, QStringList{"Invalid Destination Slave Address."});
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
    // The refusal ends the run: with no timer left, it is not tried again until the operator
    // presses a button.
    QCOMPARE(c.timers(), QString());
}

void TestHandlers::autoRepeatReadAtEachStart()
{
    ModelFixture c;
    c.openLink();
    c.model->masterTx();
    QCOMPARE(c.status, QStringLiteral("<<Master Tx in Progress>>"));
    c.model->setAutoRepeat(true); // set while it runs: nothing changes yet
    QCOMPARE(c.status, QStringLiteral("<<Master Tx in Progress>>"));
    c.port->feed("/MTC\r");
    // The tick starts the next run, and this is where the flag set during the first one takes
    // effect, in the status text too.
    emit c.model->autoRepeatTimer().timeout();
    QCOMPARE(c.status, QStringLiteral("<<Master Tx AUTO-REPEAT in Progress>>"));
    c.model->setAutoRepeat(false); // cleared: the next tick ends it
    c.port->feed("/MTC\r");
    c.clearRecords();
    emit c.model->autoRepeatTimer().timeout();
    QVERIFY(c.port->writes.isEmpty());
    QCOMPARE(c.buttons(), QStringLiteral("01111"));
}

// The line held so long that commands were dropped: the status line says so.
void TestHandlers::droppedOutputIsReported()
{
    ModelFixture c;
    c.openLink();
    // The signal is emitted directly, without holding a real line. The two counts cover the
    // singular and the plural wording.
    emit c.port->OutputDropped(1);
    QCOMPARE(c.status, QStringLiteral("<<Comm Port 1 Held: 1 Command Dropped>>"));
    emit c.port->OutputDropped(12);
    QCOMPARE(c.status, QStringLiteral("<<Comm Port 1 Held: 12 Commands Dropped>>"));
}

// The model needs no widgets, so a QCoreApplication is enough; its event loop still serves the
// timers and the waiting comparisons.
QTEST_GUILESS_MAIN(TestHandlers)
#include "tst_handlers.moc"
