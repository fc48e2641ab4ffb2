// A session on a thread of its own, called from threads that Qt did not start
// (as Python's are): calls in turn from several at once, a call ended from
// another thread by cancel or close, and the whole dropped in another thread.
#include "SimulatedPort.h"
#include "adapter/SessionThread.h"
#include "platform/DeadlineTimer.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using Quarvzt::Outcome;
using Quarvzt::Session;
using Quarvzt::SessionThread;

namespace {

std::unique_ptr<SessionThread> openOnSim(bool silentAfterOpen = false)
{
    auto t = std::make_unique<SessionThread>([] { return std::make_unique<Quarvzt::SimulatedPort>(); });
    const bool opened = t->call([silentAfterOpen](Session &s) {
        s.setTimeOutMs(3000);
        const bool ok = s.open(1, 0x6E);
        static_cast<Quarvzt::SimulatedPort *>(s.port())->adapter().silent = silentAfterOpen;
        return ok;
    });
    return opened ? std::move(t) : nullptr;
}

} // namespace

class TestSessionThread : public QObject
{
    Q_OBJECT

private slots:
    void callsFromSeveralThreadsRunInTurn();
    void aCallEndsAtOnce_data();
    void aCallEndsAtOnce();
    void droppedInAnotherThread();
};

void TestSessionThread::callsFromSeveralThreadsRunInTurn()
{
    auto link = openOnSim();
    QVERIFY(link);
    std::atomic<int> right{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const Outcome o = link->call([i](Session &s) { return s.writeRead(0xA0, QByteArray(1, char(i)), 2); });
                if (o.ok() && o.data == QByteArray(1, char(i)) + char(i + 1))
                    ++right;
            }
        });
    }
    for (std::thread &t : callers)
        t.join();
    QCOMPARE(right.load(), 200);
    const Outcome o = link->call([](Session &s) { return s.writeRead(0xA0, QByteArray(1, char(7)), 2); });
    QVERIFY2(o.ok(), qPrintable(o.detail));
}

void TestSessionThread::aCallEndsAtOnce_data()
{
    QTest::addColumn<bool>("byClose");
    QTest::newRow("cancelled") << false;
    QTest::newRow("closed") << true;
}

void TestSessionThread::aCallEndsAtOnce()
{
    QFETCH(bool, byClose);
    auto link = openOnSim(true);
    QVERIFY(link);
    Outcome read;
    std::atomic<qint64> readEndedNs{0};
    std::thread caller([&] {
        read = link->call([](Session &s) { return s.read(0x4E, 1); });
        readEndedNs = DeadlineTimer::nowNs();
    });
    QTest::qWait(100);
    const qint64 askedNs = DeadlineTimer::nowNs();
    // The close waits for the silent adapter's confirmation; the read does not.
    std::thread closer([&] { byClose ? link->close() : link->cancel(); });
    caller.join();
    closer.join();
    QCOMPARE(int(read.status), int(Outcome::Status::Interrupted));
    const qint64 tookMs = (readEndedNs - askedNs) / 1000000;
    QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("the read ended %1 ms later").arg(tookMs)));
    // Cancelled, the link goes on (its next call first confirms it again); closed, it is closed.
    const Outcome after = link->call([](Session &s) {
        static_cast<Quarvzt::SimulatedPort *>(s.port())->adapter().silent = false;
        return s.read(0x4E, 1);
    });
    QCOMPARE(int(after.status), int(byClose ? Outcome::Status::NotOpen : Outcome::Status::Ok));
}

void TestSessionThread::droppedInAnotherThread()
{
    auto link = openOnSim();
    QVERIFY(link);
    QVERIFY(link->call([](Session &s) { return s.read(0x4E, 1).ok(); }));
    std::thread dropper([&] { link.reset(); });
    dropper.join();
    QVERIFY(!link);
}

QTEST_GUILESS_MAIN(TestSessionThread)
#include "tst_sessionthread.moc"
