/*
 * Tests a single-shot timer whose deadline can be read and compared with its own nanosecond clock.
 * A signal spy counts the ticks while the tests run the event loop, or block the thread on purpose
 * so that a deadline passes unhandled. Upper limits on time are generous because a tick may come
 * late; lower limits are strict because it must not come early.
 */
#include "platform/DeadlineTimer.h"

#include <QSignalSpy>
#include <QtTest>

#include <thread>

class TestDeadlineTimer : public QObject
{
    Q_OBJECT

private slots:
    void eachStartGivesOneTick();
    void stopDropsATickAlreadyDue();
    void startAgainMovesTheDeadline();
    void countsFromTheMomentGiven_data();
    void countsFromTheMomentGiven();
    void tickNeverComesEarly();
};

void TestDeadlineTimer::eachStartGivesOneTick()
{
    DeadlineTimer t(5);
    QSignalSpy ticks(&t, &DeadlineTimer::timeout);
    for (int round = 1; round <= 3; ++round) {
        t.start();
        QVERIFY(t.isActive());
        QVERIFY2(ticks.wait(1000), "the timer did not tick");
        QVERIFY(!t.isActive());
        // 30 ms is six intervals of 5 ms, so a timer that kept repeating would push the count past
        // the round number.
        QTest::qWait(30);
        QCOMPARE(ticks.count(), round);
    }
}

// The deadline passes while the thread is busy: the tick is due but not yet
// handled when the stop comes, and must never arrive.
void TestDeadlineTimer::stopDropsATickAlreadyDue()
{
    DeadlineTimer t(1);
    QSignalSpy ticks(&t, &DeadlineTimer::timeout);
    t.start();
    // Sleeping does not run the event loop, so the 1 ms deadline passes without its tick being
    // handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.stop();
    QVERIFY(!t.isActive());
    QTest::qWait(50);
    QCOMPARE(ticks.count(), 0);

    t.start(); // and it still works afterwards
    QVERIFY(ticks.wait(1000));
}

void TestDeadlineTimer::startAgainMovesTheDeadline()
{
    DeadlineTimer t(40);
    QSignalSpy ticks(&t, &DeadlineTimer::timeout);
    const qint64 first = DeadlineTimer::nowNs();
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the first deadline has passed, unhandled
    t.start();
    const qint64 second = t.deadlineNs();
    QVERIFY(ticks.wait(1000));
    const qint64 tickedAt = DeadlineTimer::nowNs();
    QCOMPARE(ticks.count(), 1);
    QVERIFY2(tickedAt >= second, qPrintable(QStringLiteral("ticked %1 ms after the first start").arg((tickedAt - first) / 1e6)));
    // Longer than the 40 ms interval, so a leftover tick from the first start would be counted
    // here.
    QTest::qWait(60);
    QCOMPARE(ticks.count(), 1);
}

void TestDeadlineTimer::countsFromTheMomentGiven_data()
{
    QTest::addColumn<int>("agoMs");
    QTest::addColumn<bool>("dueAtOnce");
    QTest::newRow("a moment ago: the rest of the interval") << 10 << false;
    QTest::newRow("longer ago than the interval: at once") << 100 << true;
}

void TestDeadlineTimer::countsFromTheMomentGiven()
{
    QFETCH(int, agoMs);
    QFETCH(bool, dueAtOnce);
    DeadlineTimer t(30);
    QSignalSpy ticks(&t, &DeadlineTimer::timeout);
    const qint64 now = DeadlineTimer::nowNs();
    t.startFrom(now - qint64(agoMs) * 1'000'000);
    // Started 10 ms ago, the 30 ms timer is due at now + 20 ms; started 100 ms ago, it was due at
    // now - 70 ms.
    QCOMPARE(t.deadlineNs(), now + qint64(30 - agoMs) * 1'000'000);
    QVERIFY(ticks.wait(1000));
    const double afterMs = (DeadlineTimer::nowNs() - now) / 1e6;
    // 15 ms leaves room for scheduling yet is half of a fresh 30 ms interval, so counting from the
    // call instead of the given moment would fail.
    if (dueAtOnce)
        QVERIFY2(afterMs < 15, qPrintable(QStringLiteral("%1 ms").arg(afterMs)));
    else
        QVERIFY2(afterMs >= 20, qPrintable(QStringLiteral("%1 ms").arg(afterMs)));
}

void TestDeadlineTimer::tickNeverComesEarly()
{
    DeadlineTimer t(3);
    QSignalSpy ticks(&t, &DeadlineTimer::timeout);
    for (int i = 0; i < 50; ++i) {
        t.start();
        const qint64 deadline = t.deadlineNs();
        QVERIFY(ticks.wait(1000));
        // Read after the tick was handled, so a value below the deadline can only mean an early
        // tick.
        const qint64 at = DeadlineTimer::nowNs();
        QVERIFY2(at >= deadline, qPrintable(QStringLiteral("%1 us early").arg((deadline - at) / 1000)));
    }
}

QTEST_GUILESS_MAIN(TestDeadlineTimer)
#include "tst_deadlinetimer.moc"
