/*
 * Runs the console's window against a simulated adapter and checks how it copes with a lost
 * device, a port held elsewhere, XOFF, noise and a line that does not end. Each test builds its
 * own SimBench, works the window by clicks, shapes or feeds the adapter through b.sim, and reads
 * the outcome from the status box, the model and the commands the simulator recorded. The records
 * include what opening the link sends, so tests call clearRecords after open when they compare
 * later commands exactly. Two tests swap roles with a separate process, started with a mode and
 * the device, to try both sides of a port conflict.
 */
#include "support/SimBench.h"

#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>

#include <ctime>

namespace {

// A click that waits its turn in the event queue, as the operator's would.
void postClick(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    // The events must be on the heap, because the queue takes ownership and deletes them. Posting
    // returns at once, so the time until the click is handled can be measured; QTest::mouseClick
    // would deliver it directly and show no wait.
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void deviceGoesAway_data();
    void deviceGoesAway();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void consoleHoldsThePort_data();
    void consoleHoldsThePort();
    void heldLineAnswersEverySlaveRequest();
    void lineWithoutEnd();
    void flowControlHoldsAndReleasesOutput();
    void noiseFromTheAdapter();
};

// Where the link stands when the device goes away.
void TestFaults::deviceGoesAway_data()
{
    QTest::addColumn<QString>("when");
    // "idle" matches no branch in the test, so the device goes away straight after opening.
    QTest::newRow("link idle") << "idle";
    QTest::newRow("during an operation") << "operation";
    QTest::newRow("during Auto Repeat") << "auto repeat";
    QTest::newRow("during the retry wait") << "retry";
}

void TestFaults::deviceGoesAway()
{
    QFETCH(QString, when);
    SimBench b;
    QVERIFY(b.open());
    int lostReports = 0;
    // textChanged fires only when the text differs, so this counts changes to a text with "Lost"
    // in it, not repeated writes of the same one.
    connect(b.form->ui().StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) {
        if (t.contains(QLatin1String("Lost")))
            ++lostReports;
    });
    if (when == QLatin1String("operation")) {
        // Without an answer the operation cannot complete, so it is still under way when the
        // device closes. The status check right after the click confirms that.
        b.sim->configure([](AdapterModel &m) { m.silent = true; });
        QTest::mouseClick(b.form->ui().MasterRxBtn, Qt::LeftButton);
        QCOMPARE(b.form->ui().StatusBox->text(), QStringLiteral("<<Master Rx in Progress>>"));
    } else if (when == QLatin1String("auto repeat")) {
        b.form->ui().AutoRepeat->setChecked(true);
        QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
        // The click accounts for one /T; the other two can only come from repeating.
        QVERIFY2(runEventLoopUntil([&] { return b.timesOf("/T").size() >= 3; }, 2000), "Auto Repeat did not repeat");
    } else if (when == QLatin1String("retry")) {
        b.form->ui().AutoRepeat->setChecked(true);
        // The answer has to be scripted before the click, so that it meets the first transmit and
        // starts the retry timer.
        b.sim->configure([](AdapterModel &m) { m.scriptedAnswers = {"/I81"}; });
        QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(b.form->model().retryTimer().isActive(), 2000);
    }

    b.sim->closeDevice(); // the cable is pulled
    QTRY_VERIFY_WITH_TIMEOUT(lostReports == 1, 2000);
    QCOMPARE(b.form->ui().StatusBox->text(), QStringLiteral("<<Comm Port 1 Lost: the device %1 went away>>").arg(b.device));
    QVERIFY(!b.form->model().link().isOpen());
    // A refused open gives the same 10000, while an open link with nothing running gives 01111, as
    // heldLineAnswersEverySlaveRequest checks.
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    QVERIFY(!b.form->model().watchDogTimer().isActive());
    QVERIFY(!b.form->model().retryTimer().isActive());
    QVERIFY(!b.form->model().autoRepeatTimer().isActive());
    using O = Quarvzt::ConsoleModel::Operation;
    for (O o : {O::MasterTx, O::MasterRx, O::MasterTxRx})
        QVERIFY2(!b.form->model().isActive(o), "an operation stayed active");

    // Nothing runs on: no tick, no message, no spinning.
    const double before = cpuSeconds();
    // qWait keeps the event loop running, so a timer left alive would fire here and show up in the
    // CPU time, the report count or the messages. The limit of 0.1 s is a tenth of one core over
    // this second.
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.1, qPrintable(QStringLiteral("%1 s of CPU in the second after the loss").arg(used)));
    QCOMPARE(lostReports, 1);
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    QVERIFY(b.messages->messages.isEmpty());

    // Open again, on the adapter plugged back in.
    b.form->ui().AutoRepeat->setChecked(false);
    b.replaceSimulator();
    QVERIFY(b.open());
    QCOMPARE(b.commandTexts(), openSequence());
    b.sim->clearRecords();
    QTest::mouseClick(b.form->ui().MasterRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MRC I2C Master Rx Complete>>"), 2000);
    // An exact list of two commands works only because Auto Repeat was switched off and the
    // opening commands were cleared.
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/R1\r"}));
}

// How the other program holds the port; every way is refused and named.
void TestFaults::portHeldByAnotherProgram_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Qt's lock file and exclusive mode") << "qt";
    QTest::newRow("UUCP lock file only") << "lockfile";
    QTest::newRow("advisory lock on the descriptor") << "flock";
    QTest::newRow("terminal's exclusive mode") << "exclusive";
    // No lock exists in this mode, yet the same message with program name and process number is
    // expected, so finding the holder cannot rest on locks alone.
    QTest::newRow("open without any lock") << "plain";
}

void TestFaults::portHeldByAnotherProgram()
{
    QFETCH(QString, mode);
    SimBench b;
    QProcess holder;
    holder.start(QStringLiteral(QUARVZT_HOLDPORT), {mode, b.device});
    // Waiting for "held" rules out a race in which the console opens the port before the holder
    // has it.
    QVERIFY2(holder.waitForReadyRead(30000), "the holding program did not start");
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    // A plain click stands in for b.open() here, since this attempt has to fail.
    QTest::mouseClick(b.form->ui().OpenBtn, Qt::LeftButton);
    QCOMPARE(b.messages->messages.size(), 1);
    const QString message = b.messages->messages.first();
    QCOMPARE(message, QStringLiteral("Could not open Comm Port 1 (%1): the port is in use by another program (holdport, process %2).")
                              .arg(b.device).arg(holder.processId()));
    QVERIFY(b.form->ui().OpenBtn->isEnabled());
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    QVERIFY(!b.form->model().watchDogTimer().isActive());
    QVERIFY(!b.form->model().link().isOpen());
    QTest::qWait(100);
    // A refused open must not send the adapter anything.
    QVERIFY(b.sim->commands().empty());

    // Closing its input tells the holder to quit. Waiting for its exit makes sure the port is free
    // before the console tries again.
    holder.closeWriteChannel(); // it lets go
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(b.open());
    QCOMPARE(b.commandTexts(), openSequence());
}

// While the console has the port, other programs see it held, in every way.
void TestFaults::consoleHoldsThePort_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Qt's lock file") << "qt";
    QTest::newRow("advisory lock on the descriptor") << "flock";
}

void TestFaults::consoleHoldsThePort()
{
    QFETCH(QString, mode);
    SimBench b;
    QVERIFY(b.open());
    QProcess other;
    other.start(QStringLiteral(QUARVZT_HOLDPORT), {mode, b.device});
    // A holder that got the port would stay until its input closes, which does not happen here, so
    // the wait would time out. Finishing by itself with code 1 means it was refused.
    QVERIFY(other.waitForFinished(5000));
    QVERIFY2(other.exitCode() == 1, other.readAll().constData());
}

void TestFaults::flowControlHoldsAndReleasesOutput()
{
    SimBench b;
    QVERIFY(b.open());
    b.sim->send("\x13"); // XOFF
    // Gives the XOFF time to take effect before the click produces output.
    QTest::qWait(50);
    b.sim->clearRecords();

    QElapsedTimer handler;
    handler.start();
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    // The click must return although the line is held, so writing may not block the window.
    QVERIFY2(handler.elapsed() < 100, qPrintable(QStringLiteral("the click took %1 ms").arg(handler.elapsed())));
    QByteArray request;
    b.sim->configure([&](AdapterModel &m) { request = m.slaveTransmitRequest(); });
    b.sim->send(request);
    // Only output is held: the request still has to be received and shown.
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</STR Slave Tx Request>>"), 2000);
    QTest::qWait(300);
    QVERIFY2(b.sim->receivedBytes().isEmpty(), b.sim->receivedBytes().constData());

    b.sim->send("\x11"); // XON
    QTRY_COMPARE_WITH_TIMEOUT(b.commandTexts().size(), size_t(3), 2000);
    // The click's two commands come first and the answer to the slave request last, the order in
    // which they were queued.
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/T~00~01~02\r", "/S~00~01~02\r"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/STC Slave Tx Complete"), 2000);
}

void TestFaults::noiseFromTheAdapter()
{
    SimBench b;
    QVERIFY(b.open());

    QByteArray noise;
    // The fixed seed gives the same noise on every run.
    QRandomGenerator rng(99);
    for (int i = 0; i < 20000; ++i) {
        char c = char(rng.bounded(256));
        // A stray XOFF would hold the console's output and a stray XON release it, which would
        // upset the transmit at the end.
        if (c == '\x11' || c == '\x13')
            c = '\0';
        noise += c;
    }
    // 102400 bytes, more than the 65536 that lineWithoutEnd allows a pending line to reach.
    noise += QByteArray(100 * 1024, 'A'); // a line with no CR
    noise += QByteArray(2000, '\0');
    noise += QByteArray(4096, '\xff');
    for (int i = 0; i < 5000; ++i)
        noise += "/SRC~01\r";
    // Values run from 0x80 to 0xff, so XON and XOFF cannot occur and need no filter.
    for (int i = 0; i < 5000; ++i)
        noise += char(0x80 + rng.bounded(128));

    // While the flood runs, a click on a help button must be handled promptly.
    QList<qint64> clickDelays;
    QElapsedTimer posted;
    b.messages->whileShown = [&](const QString &) { clickDelays << posted.elapsed(); };
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
        if (clickDelays.size() < 20) {
            posted.start();
            postClick(b.form->findChild<QWidget *>(QStringLiteral("StatusHelp")));
        }
    });
    // Often enough that clicks land inside the flood even where it takes
    // only tens of milliseconds.
    clicker.start(5);

    b.sim->send(noise);
    // The leading CR ends the unfinished line of high bytes; without it /SRC~AB would be taken as
    // part of that line.
    b.sim->send("\r/SRC~AB\r");
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/SRC Slave Rx Data = ~AB"), 20000);
    // The clicker runs on until a click has been timed, so the delay check below has something to
    // check.
    QTRY_VERIFY2_WITH_TIMEOUT(!clickDelays.isEmpty(), "no click on the help button was handled", 2000);
    clicker.stop();
    QCOMPARE(b.form->ui().DataBox->text(), QStringLiteral("~AB"));
    QVERIFY(b.form->model().receiver().pendingLine().isEmpty());
    for (qint64 delay : clickDelays)
        QVERIFY2(delay < 100, qPrintable(QStringLiteral("a click waited %1 ms during the flood").arg(delay)));

    // The link still works.
    b.sim->clearRecords();
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 2000);
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));
}

// The adapter holds the line with XOFF while hundreds of slave transmit
// requests come in: every answer waits, and leaves whole and in order at XON.
void TestFaults::heldLineAnswersEverySlaveRequest()
{
    constexpr int kRequests = 300;
    SimBench b;
    QVERIFY(b.open());
    b.sim->send("\x13"); // XOFF
    QTest::qWait(50);
    b.sim->clearRecords();
    QByteArray requests;
    b.sim->configure([&](AdapterModel &m) {
        for (int i = 0; i < kRequests; ++i)
            requests += m.slaveTransmitRequest();
    });
    // The simulator's input is handled in order, so seeing ~FF means the 300 requests before it
    // were handled too.
    b.sim->send(requests + "/SRC~FF\r"); // the last line shows when all were handled
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/SRC Slave Rx Data = ~FF"), 5000);
    QTest::qWait(1500); // longer than any run of errors the port tolerates
    QVERIFY(b.sim->receivedBytes().isEmpty());
    QVERIFY2(b.form->model().link().isOpen(), qPrintable(b.form->ui().StatusBox->text()));

    b.sim->send("\x11"); // XON
    QTRY_COMPARE_WITH_TIMEOUT(b.sim->commandCount(), size_t(kRequests), 5000);
    // The 300 answers, 12 bytes each, make 3600 waiting bytes; one cut short or run into its
    // neighbour would differ here.
    for (const QByteArray &c : b.commandTexts())
        QCOMPARE(c, QByteArray("/S~00~01~02\r"));
    QCOMPARE(b.buttons(), QStringLiteral("01111"));
}

// A stream that never ends its line: memory stays bounded, the window answers,
// and the next line is handled exactly.
void TestFaults::lineWithoutEnd()
{
    SimBench b;
    QVERIFY(b.open());
    qsizetype longestLine = 0;
    qsizetype longestStatus = 0;
    connect(b.form->ui().StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) { longestStatus = std::max(longestStatus, t.size()); });

    QList<qint64> clickDelays;
    QElapsedTimer posted;
    b.messages->whileShown = [&](const QString &) { clickDelays << posted.elapsed(); };
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
        // Sampled at each tick, while the line is still growing, since the closing CR empties it.
        longestLine = std::max(longestLine, b.form->model().receiver().pendingLine().size());
        posted.start();
        postClick(b.form->findChild<QWidget *>(QStringLiteral("StatusHelp")));
    });
    clicker.start(50);

    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 64; ++i) // 4 MB
        b.sim->send(chunk);
    // The CR ends the 4 MB line, so the next one must be read from its first character.
    b.sim->send("\r/SRC~AB\r");
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("/SRC Slave Rx Data = ~AB"), 30000);
    clicker.stop();
    longestLine = std::max(longestLine, b.form->model().receiver().pendingLine().size());
    QVERIFY2(longestLine <= 65536, qPrintable(QString::number(longestLine)));
    // Equality also shows that the kept part reaches the status box in full; 4194304 bytes came in
    // and 65536 are shown.
    QCOMPARE(longestStatus, 65536); // the long line, as far as the README says it is kept
    // Makes sure the delay check below rests on several clicks and does not pass on an empty list.
    QVERIFY(clickDelays.size() >= 3);
    for (qint64 delay : clickDelays)
        QVERIFY2(delay < 50, qPrintable(QStringLiteral("a click waited %1 ms during the stream").arg(delay)));
    QCOMPARE(b.form->ui().DataBox->text(), QStringLiteral("~AB"));
}

// The tests use real widgets, so they need the application object that QTEST_MAIN creates; the
// guiless variant would not do.
QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
