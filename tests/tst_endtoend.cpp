/*
 * Drives the console window against a simulated adapter and checks both what the user sees and the
 * exact command bytes that arrive at the other end. Each test but the last builds its own bench,
 * opens the link, clears or configures the simulator as needed, then clicks buttons and waits for
 * status text, button states or commands. The waits keep the event loop running, which is how
 * timers and incoming data make progress between checks. The last test uses no bench: it gives the
 * window a port lookup that fails.
 */
#include "support/SimBench.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {
// Nanoseconds in one millisecond. Simulator timestamps are in nanoseconds, so limits are
// multiplied by this and differences are divided by 1e6 for display.
constexpr int64_t kMs = 1'000'000;
using Bench = SimBench;
} // namespace

// QtTest runs each private slot as a separate test. No state is kept in the class, so no test
// depends on an earlier one having run.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void typicalUse();
    void autoRepeatRunsEvery25ms();
    void retryFollowsBusyAfter500ms();
    void watchdogEndsASilentWait();
    void slaveTransmitRequestIsAnswered();
    void linesSplitOverWritesAreAssembled();
    void portThatCannotBeOpened();
};

void TestEndToEnd::typicalUse()
{
    Bench b;
    QVERIFY(b.sim->isOpen());
    QVERIFY(QTest::qWaitForWindowExposed(b.form.get()));

    // 1-2: open, confirmed by the adapter.
    QVERIFY2(b.open(), qPrintable("no open confirmation; status: " + b.form->ui().StatusBox->text()));
    QCOMPARE(b.buttons(), QStringLiteral("01111"));
    // A watchdog still running after the confirmation would later report a time-out on a link that
    // is merely idle.
    QVERIFY(!b.form->model().watchDogTimer().isActive());
    const auto opened = b.sim->commands();
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"}));
    // The simulator stamps a byte when its thread reads it, which can lag the
    // byte's arrival by the thread's wake-up: most under a sanitizer on a busy
    // machine, where a lag of 2.4 ms was seen. From there a pause of 20 ms can
    // look a few milliseconds shorter; the console's own 20 ms from the moment
    // the reset left is checked exactly in tst_handlers.
    constexpr int64_t kSimulatorWakeUp = 5 * kMs;
    // The comparison above returns on a mismatch, so five commands exist here: index 2 is the last
    // reset byte and index 3 the own-address command. With the wake-up allowance the shortest
    // accepted pause is 20 - 5 = 15 ms.
    const int64_t pause = opened[3].firstByteNs - opened[2].lastByteNs;
    QVERIFY2(pause >= 20 * kMs - kSimulatorWakeUp,
             qPrintable(QStringLiteral("own address came %1 ms after the reset").arg(pause / 1e6)));

    // 3-5: a master transmit, completed; without Auto Repeat the buttons come back at the tick.
    b.sim->clearRecords();
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    // The click is handled before mouseClick returns, so these checks see the state before the
    // adapter's answer has been processed. They must stay ahead of the first waiting macro.
    QCOMPARE(b.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx in Progress>>"));
    QCOMPARE(b.buttons(), QStringLiteral("00000"));
    QVERIFY(b.form->model().isActive(Quarvzt::ConsoleModel::Operation::MasterTx));
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 1000);
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));

    // A master receive reads back the expander's latch.
    QTest::mouseClick(b.form->ui().MasterRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MRC I2C Master Rx Complete>>"), 2000);
    // The transmit above ended in ~02, and that last byte is what the read returns.
    QCOMPARE(b.form->ui().DataBox->text(), QStringLiteral("~02"));
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 1000);

    QTest::mouseClick(b.form->ui().MasterTxRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MRC I2C Master TxRx Complete>>"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 1000);

    // 6: close; the confirmation closes the port.
    b.sim->clearRecords();
    QTest::mouseClick(b.form->ui().CloseBtn, Qt::LeftButton);
    // All operations are locked out at the click, while the link itself counts as closed only once
    // the confirmation below has come in.
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</CCC Quarv/ZT Link Closed>>"), 2000);
    QVERIFY(!b.form->model().link().isOpen());
    QCOMPARE(b.commandTexts(), std::vector<QByteArray>{"/C\r"});
    QVERIFY(b.messages->messages.isEmpty());

    // And open again on the same device.
    b.sim->clearRecords();
    QVERIFY(b.open());
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"}));
}

void TestEndToEnd::autoRepeatRunsEvery25ms()
{
    Bench b;
    QVERIFY(b.open());
    b.sim->clearRecords();
    QTest::mouseClick(b.form->ui().AutoRepeat, Qt::LeftButton);
    QCOMPARE(b.form->model().autoRepeat(), true);
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QCOMPARE(b.form->ui().StatusBox->text(), QStringLiteral("<<Master Tx AUTO-REPEAT in Progress>>"));

    constexpr size_t kCycles = 12;
    // Waiting for a number of cycles rather than a fixed time keeps the sample size the same on
    // slow machines.
    QVERIFY2(runEventLoopUntil([&] { return b.timesOf("/D").size() >= kCycles; }, 3000),
             qPrintable(QStringLiteral("only %1 cycles ran").arg(b.timesOf("/D").size())));
    QTest::mouseClick(b.form->ui().AutoRepeat, Qt::LeftButton); // the next tick ends it
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 1000);

    // From each master transmit to the next destination command: the adapter
    // answers at once, so this is the auto-repeat delay.
    const auto tx = b.timesOf("/T");
    const auto dst = b.timesOf("/D");
    std::vector<double> gaps;
    // Transmit i is paired with destination command i + 1, so 12 of each give 11 gaps. Writing the
    // bound as i + 1 < size also copes with an empty list, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < dst.size() && i < tx.size(); ++i)
        gaps.push_back((dst[i + 1] - tx[i]) / 1e6);
    // Without this minimum the loop below could pass by having nothing to check.
    QVERIFY(gaps.size() >= kCycles - 1);
    // The lower limit is the delay itself, since a repeat must not come early; the 10 ms above it
    // allow for scheduling delays.
    for (double gap : gaps)
        QVERIFY2(gap >= 25.0 && gap < 35.0, qPrintable(QStringLiteral("a repeat came %1 ms after completion").arg(gap)));
    for (const QByteArray &c : b.commandTexts())
        QVERIFY2(c == "/D4E\r" || c == "/T~00~01~02\r", c.constData());
}

void TestEndToEnd::retryFollowsBusyAfter500ms()
{
    Bench b;
    QVERIFY(b.open());
    b.sim->configure([](AdapterModel &m) { m.scriptedAnswers = {"/I81"}; });
    b.sim->clearRecords();
    b.form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</I81 Quarv/ZT Busy>>"), 2000);
    // Must be checked soon after the busy status appears, because the timer is pending only until
    // the retry starts.
    QVERIFY(b.form->model().retryTimer().isActive());
    // The second destination command marks the start of the retry, the first having belonged to
    // the refused attempt.
    QVERIFY(runEventLoopUntil([&] { return b.timesOf("/D").size() >= 2; }, 2000));
    b.form->ui().AutoRepeat->setChecked(false);

    // Measured from the refused transmit to the retry's first command: a transmit at 100 ms and a
    // destination command at 605 ms give 505 ms, inside the accepted 500 to 700 ms.
    const double retry = (b.timesOf("/D")[1] - b.timesOf("/T")[0]) / 1e6;
    QVERIFY2(retry >= 500.0 && retry < 700.0, qPrintable(QStringLiteral("retry after %1 ms").arg(retry)));
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 1000);
}

// The watchdog's wait shortened to 300 ms: what is tested is what its tick
// does; its 5000 ms are the window's own setting (tst_form1).
void TestEndToEnd::watchdogEndsASilentWait()
{
    Quarvzt::ConsoleTiming shortWatchdog;
    shortWatchdog.watchDogMs = 300;
    Bench b(shortWatchdog);
    QVERIFY(b.open());
    // Silenced only after opening, because open() needs the adapter's confirmation.
    b.sim->configure([](AdapterModel &m) { m.silent = true; });
    QElapsedTimer clock;
    // Started before the click, so the measured time includes the whole watchdog wait and cannot
    // come out shorter than it.
    clock.start();
    QTest::mouseClick(b.form->ui().MasterRxBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!b.messages->messages.isEmpty(), 3000);
    const qint64 waited = clock.elapsed();
    // The upper limit also proves that the shortened setting was used, since the normal 5000 ms
    // would far exceed it.
    QVERIFY2(waited >= 300 && waited < 800, qPrintable(QStringLiteral("time-out after %1 ms").arg(waited)));
    QCOMPARE(b.messages->messages, QStringList{QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ...")});
    // Unlike after a completed operation, only one button is enabled again, and the status text
    // still names the operation that got no answer.
    QCOMPARE(b.buttons(), QStringLiteral("00001"));
    QCOMPARE(b.form->ui().StatusBox->text(), QStringLiteral("<<Master Rx in Progress>>"));
}

void TestEndToEnd::slaveTransmitRequestIsAnswered()
{
    Bench b;
    QVERIFY(b.open());
    b.sim->clearRecords();
    // Set before the request is sent, as the answer is built from this text: ~AA~BB goes out as
    // /S~AA~BB and a carriage return.
    b.form->ui().STxTextBox->setText(QStringLiteral("~AA~BB"));
    QByteArray request;
    // The request is filled in through a captured reference and sent on the next line, so this
    // relies on configure() having run the callable by the time it returns.
    b.sim->configure([&](AdapterModel &m) { request = m.slaveTransmitRequest(); });
    b.sim->send(request);
    QVERIFY2(QTest::qWaitFor([&] { return !b.sim->commands().empty(); }, 2000), "the slave transmit request was not answered");
    QCOMPARE(b.commandTexts(), std::vector<QByteArray>{"/S~AA~BB\r"});
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/STC Slave Tx Complete"), 2000);
    QCOMPARE(b.buttons(), QStringLiteral("01111"));
}

void TestEndToEnd::linesSplitOverWritesAreAssembled()
{
    Bench b;
    QVERIFY(b.open());
    b.sim->setSplit(2, 15);
    // Two complete messages, each ended by a carriage return, go out in one call. The final status
    // and data must come from the second, so ~7F has to replace ~01~02.
    b.sim->send("/SRC~01~02\r/GRC~7F\r");
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/GRC Gen. Call Slave Rx Data = ~7F"), 3000);
    QCOMPARE(b.form->ui().DataBox->text(), QStringLiteral("~7F"));
}

void TestEndToEnd::portThatCannotBeOpened()
{
    auto box = std::make_unique<RecordingPresenter>();
    // Ownership of the presenter moves into the form below, so this plain pointer is taken first
    // and is valid only while the form keeps the presenter alive.
    RecordingPresenter *messages = box.get();
    // The lookup returns an empty port name with an explanation, and the number typed by the user
    // fills %1, so 4 gives "Comm Port 4 does not exist".
    Form1 form(std::make_unique<SerialCommControl>([](int n) {
                   return PortLookup{QString(), QStringLiteral("Comm Port %1 does not exist. Ports present: 1 = /dev/ttyS0.").arg(n)};
               }),
               std::move(box));
    form.show();
    form.ui().ComPortTBx->setText(QStringLiteral("4"));
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    QCOMPARE(messages->messages, QStringList{"Comm Port 4 does not exist. Ports present: 1 = /dev/ttyS0."});
    // A failed open must leave the window as it was: ready for another attempt, with no watchdog
    // waiting for an answer that cannot come.
    QVERIFY(form.ui().OpenBtn->isEnabled());
    QVERIFY(!form.model().watchDogTimer().isActive());
    QVERIFY(!form.model().link().isOpen());
    QCOMPARE(form.ui().StatusBox->text(), QStringLiteral("<<Quarv/ZT Link Closed>>"));
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
