#include "support/SimBench.h"

#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>

#include <ctime>

namespace {
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A click that waits its turn in the event queue, as the operator's would.
void postClick(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void deviceGoesAwayMidOperation();
    void portHeldByAnotherProgram();
    void flowControlHoldsAndReleasesOutput();
    void noiseFromTheAdapter();
};

void TestFaults::deviceGoesAwayMidOperation()
{
    SimBench b;
    QVERIFY(b.open());
    int lostReports = 0;
    connect(b.form->StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) {
        if (t.contains(QLatin1String("Lost")))
            ++lostReports;
    });
    QElapsedTimer sinceStart;
    sinceStart.start();
    b.sim->configure([](AdapterModel &m) { m.silent = true; });
    QTest::mouseClick(b.form->MasterRxBtn, Qt::LeftButton);
    QCOMPARE(b.form->StatusBox->text(), QStringLiteral("<<Master Rx in Progress>>"));

    b.sim->closeDevice(); // the cable is pulled
    QTRY_VERIFY_WITH_TIMEOUT(lostReports == 1, 2000);
    QVERIFY2(b.form->StatusBox->text().contains(b.device), qPrintable(b.form->StatusBox->text()));
    QVERIFY(!b.form->MSComm1->PortOpen());

    const double before = cpuSeconds();
    QTest::qWait(2000);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.1, qPrintable(QStringLiteral("%1 s of CPU in the 2 s after the loss").arg(used)));
    QCOMPARE(lostReports, 1);

    // The watchdog still ends the operation.
    QTRY_VERIFY_WITH_TIMEOUT(!b.messages->messages.isEmpty(), 6000);
    QVERIFY(sinceStart.elapsed() >= 5000);
    QCOMPARE(b.messages->messages, QStringList{"Operation Time-Out\r\rCheck power, cables, Comm Port, ..."});
    QCOMPARE(b.buttons(), QStringLiteral("00001"));

    // Close and Open again, on the adapter plugged back in.
    QTest::mouseClick(b.form->CloseBtn, Qt::LeftButton);
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    b.replaceSimulator();
    QVERIFY(b.open());
    QCOMPARE(b.commandTexts(), openSequence());
    b.sim->clearRecords();
    QTest::mouseClick(b.form->MasterRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->StatusBox->text(), QStringLiteral("<</MRC I2C Master Rx Complete>>"), 2000);
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/R1\r"}));
}

// The other program opens the port as the console does: with the exclusive
// mode of the tty and a lock file. Root passes the exclusive mode, but not the
// lock file, so the refusal shows as root too.
void TestFaults::portHeldByAnotherProgram()
{
    SimBench b;
    QProcess holder;
    holder.start(QStringLiteral(QUARVZT_HOLDPORT), {b.device});
    QVERIFY2(holder.waitForReadyRead(5000), "the holding program did not start");
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    QTest::mouseClick(b.form->OpenBtn, Qt::LeftButton);
    QCOMPARE(b.messages->messages.size(), 1);
    const QString message = b.messages->messages.first();
    QVERIFY2(message.contains(QStringLiteral("Comm Port 1")) && message.contains(b.device), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("in use by another program")), qPrintable(message));
    QVERIFY(b.form->OpenBtn->isEnabled());
    QCOMPARE(b.buttons(), QStringLiteral("10000"));
    QVERIFY(!b.form->WatchDogTimer1->isActive());
    QVERIFY(!b.form->MSComm1->PortOpen());
    QTest::qWait(100);
    QVERIFY(b.sim->commands().empty());

    holder.closeWriteChannel(); // it lets go
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(b.open());
    QCOMPARE(b.commandTexts(), openSequence());
}

void TestFaults::flowControlHoldsAndReleasesOutput()
{
    SimBench b;
    QVERIFY(b.open());
    b.sim->send("\x13"); // XOFF
    QTest::qWait(50);
    b.sim->clearRecords();

    QElapsedTimer handler;
    handler.start();
    QTest::mouseClick(b.form->MasterTxBtn, Qt::LeftButton);
    QVERIFY2(handler.elapsed() < 100, qPrintable(QStringLiteral("the click took %1 ms").arg(handler.elapsed())));
    QByteArray request;
    b.sim->configure([&](AdapterModel &m) { request = m.slaveTransmitRequest(); });
    b.sim->send(request);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->StatusBox->text(), QStringLiteral("<</STR Slave Tx Request>>"), 2000);
    QTest::qWait(300);
    QVERIFY2(b.sim->receivedBytes().isEmpty(), b.sim->receivedBytes().constData());

    b.sim->send("\x11"); // XON
    QTRY_COMPARE_WITH_TIMEOUT(b.commandTexts().size(), size_t(3), 2000);
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/T~00~01~02\r", "/S~00~01~02\r"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.form->StatusBox->text(), QStringLiteral("/STC Slave Tx Complete"), 2000);
}

void TestFaults::noiseFromTheAdapter()
{
    SimBench b;
    QVERIFY(b.open());

    QByteArray noise;
    QRandomGenerator rng(99);
    for (int i = 0; i < 20000; ++i) {
        char c = char(rng.bounded(256));
        if (c == '\x11' || c == '\x13')
            c = '\0';
        noise += c;
    }
    noise += QByteArray(100 * 1024, 'A'); // a line with no CR
    noise += QByteArray(2000, '\0');
    noise += QByteArray(4096, '\xff');
    for (int i = 0; i < 5000; ++i)
        noise += "/SRC~01\r";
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
    clicker.start(50);

    b.sim->send(noise);
    b.sim->send("\r/SRC~AB\r");
    QTRY_COMPARE_WITH_TIMEOUT(b.form->StatusBox->text(), QStringLiteral("/SRC Slave Rx Data = ~AB"), 20000);
    clicker.stop();
    QCOMPARE(b.form->DataBox->text(), QStringLiteral("~AB"));
    QVERIFY(b.form->receiver().RxLine.isEmpty());
    QVERIFY(!clickDelays.isEmpty());
    for (qint64 delay : clickDelays)
        QVERIFY2(delay < 100, qPrintable(QStringLiteral("a click waited %1 ms during the flood").arg(delay)));

    // The link still works.
    b.sim->clearRecords();
    QTest::mouseClick(b.form->MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->StatusBox->text(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 2000);
    QCOMPARE(b.commandTexts(), (std::vector<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
