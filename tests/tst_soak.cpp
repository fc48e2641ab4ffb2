/*
 * Runs the console against the simulator for minutes at a time, to find what short tests cannot:
 * missed cycles, growing memory, lost or mixed answers. One test lets Auto Repeat run and checks
 * the order and spacing of every command; the other floods the console with slave requests and
 * counts its answers. Both first take the commands of the opening off the simulator's record,
 * since their counts must start at nothing.
 */
#include "support/SimBench.h"

#include <QFile>

#include <unistd.h>

namespace {
// The second field of statm is the resident size in pages, hence the factor of the page size.
// Gives -1 if the file cannot be opened.
long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLong() * sysconf(_SC_PAGESIZE);
}
} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void tenThousandAutoRepeatCycles();
    void slaveRequestFloodAtLineRate();
};

void TestSoak::tenThousandAutoRepeatCycles()
{
    constexpr int kCycles = 10000;
    constexpr int kBatch = 500;
    constexpr int kWarmUp = 1000;
    constexpr double kMissedMs = 75.0; // three periods without a new cycle: one was missed

    SimBench b;
    QVERIFY(b.open());
    b.sim->takeCommands();
    b.form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);

    int cycles = 0;
    int64_t lastStart = 0;
    double longestGap = 0;
    long baseline = -1;
    long highest = 0;
    // A cycle is two commands, and this is the one due next. It is kept across batches, so a batch
    // may end between the two.
    QByteArray expected = "/D4E\r";
    while (cycles < kCycles) {
        // A batch of 500 cycles is 1000 commands, about 12.5 s at 25 ms a cycle, so a minute
        // without them means a stall.
        QVERIFY2(runEventLoopUntil([&] { return b.sim->commandCount() >= size_t(2 * kBatch); }, 60000),
                 qPrintable(QStringLiteral("the repetition stalled after %1 cycles").arg(cycles)));
        for (const PtySimulator::Command &c : b.sim->takeCommands()) {
            QVERIFY2(c.text == expected, qPrintable(QStringLiteral("cycle %1: got %2").arg(cycles).arg(QString::fromLatin1(c.text.toHex()))));
            if (expected == "/D4E\r") {
                // The first cycle has none before it to measure from.
                if (lastStart != 0)
                    longestGap = std::max(longestGap, (c.firstByteNs - lastStart) / 1e6);
                lastStart = c.firstByteNs;
                expected = "/T~00~01~02\r";
            } else {
                ++cycles;
                expected = "/D4E\r";
            }
        }
        QVERIFY2(longestGap < kMissedMs, qPrintable(QStringLiteral("%1 ms between two cycles").arg(longestGap)));
        // The baseline waits for 1000 cycles, so that what is allocated once at the start does not
        // count as growth. Later batches only raise the highest value.
        if (baseline < 0 && cycles >= kWarmUp)
            baseline = residentBytes();
        else if (baseline >= 0)
            highest = std::max(highest, residentBytes());
    }
    b.form->ui().AutoRepeat->setChecked(false);
    // A cycle may still be under way when the box is cleared, so the buttons are given time to
    // settle.
    QTRY_COMPARE_WITH_TIMEOUT(b.buttons(), QStringLiteral("01111"), 2000);
    QVERIFY(b.messages->messages.isEmpty());

    const long growth = highest - baseline;
    qInfo("%d cycles, longest gap %.2f ms, resident memory grew %ld kB after warm-up", cycles, longestGap, growth / 1024);
    QVERIFY2(growth <= 1024 * 1024, qPrintable(QStringLiteral("resident memory grew %1 kB").arg(growth / 1024)));
}

// Another master asks for slave data back to back at 19200 baud. Each answer
// is longer than its request, so the console's output outruns the line and
// meets back-pressure for the whole run; every answer must still leave whole
// and in order, and the link stay up.
void TestSoak::slaveRequestFloodAtLineRate()
{
    constexpr int kFloodMs = 30000;
    SimBench b;
    QVERIFY(b.open());
    b.sim->takeCommands();
    b.sim->setPacing(true);
    b.sim->setFlood(true);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kFloodMs) {
        // qWait keeps the event loop running, without which the console could not answer.
        QTest::qWait(1000);
        QVERIFY2(b.form->model().link().isOpen(), qPrintable(QStringLiteral("after %1 ms: %2").arg(clock.elapsed()).arg(b.form->ui().StatusBox->text())));
    }
    b.sim->setFlood(false);
    // Read only after the flood has stopped, so the number is final.
    const size_t requests = b.sim->floodRequests();
    const size_t answeredAtLineRate = b.sim->commandCount();
    b.sim->setPacing(false); // the backlog drains at once
    QVERIFY2(runEventLoopUntil([&] { return b.sim->commandCount() >= requests; }, 20000),
             qPrintable(QStringLiteral("%1 of %2 answers arrived").arg(b.sim->commandCount()).arg(requests)));
    // Leaves time for surplus answers to arrive; without it the exact count below could miss them.
    QTest::qWait(200);
    const std::vector<QByteArray> answers = b.commandTexts();
    QCOMPARE(answers.size(), requests);
    for (const QByteArray &a : answers)
        QCOMPARE(a, QByteArray("/S~00~01~02\r"));
    QVERIFY(b.form->model().link().isOpen());
    qInfo("%zu requests in %d s, %zu answers at line rate, the rest after the flood", requests, kFloodMs / 1000, answeredAtLineRate);
}

// The console's form is made of widgets, so a full GUI application is needed.
QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
