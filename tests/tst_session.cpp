// The core's face for programs without a window, over the stub port: what an
// operation sends, how each answer ends it, and what happens meanwhile.
#include "adapter/Session.h"
#include "support/StubCommControl.h"

#include <QtTest>

#include <algorithm>

namespace {

struct Fixture
{
    Fixture()
    {
        auto comm = std::make_unique<StubCommControl>();
        port = comm.get();
        session = std::make_unique<Quarvzt::Session>(std::move(comm));
        session->setTimeOutMs(300);
        session->setRetryDelayMs(20);
        QObject::connect(session.get(), &Quarvzt::Session::slaveEvent,
                         [this](const Quarvzt::SlaveEvent &e) { events << e; });
    }

    // The adapter's lines, fed once the call under test is waiting.
    void answerLater(const QList<QByteArray> &lines)
    {
        int delay = 1;
        for (const QByteArray &line : lines)
            QTimer::singleShot(delay++, port, [this, line] { port->feed(line); });
    }

    // The confirmation, once the open command has gone out.
    void confirmOpen()
    {
        auto *look = new QTimer(port);
        QObject::connect(look, &QTimer::timeout, port, [this, look] {
            if (port->writes.contains("/O\r")) {
                look->stop();
                port->feed("/OCC\r");
            }
        });
        look->start(1);
    }

    bool open()
    {
        confirmOpen();
        const bool ok = session->open(1, 0x6E);
        port->writes.clear();
        return ok;
    }

    StubCommControl *port;
    std::unique_ptr<Quarvzt::Session> session;
    QList<Quarvzt::SlaveEvent> events;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void openSendsTheOpenSequence();
    void openWithoutConfirmationFails();
    void outcomes_data();
    void outcomes();
    void slaveRequestDuringAnOperationIsAnswered();
    void lostPortEndsTheWait();
};

void TestSession::openSendsTheOpenSequence()
{
    Fixture f;
    f.answerLater({"/OCC\r"}); // a stray confirmation before the open command is not taken
    f.confirmOpen();
    QVERIFY(f.session->open(1, 0x6E));
    QCOMPARE(f.port->writes, (QList<QByteArray>{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"}));
    QVERIFY(f.session->isOpen());
}

void TestSession::openWithoutConfirmationFails()
{
    Fixture f;
    QVERIFY(!f.session->open(3, 0x6E));
    QVERIFY2(f.session->error().contains("did not confirm the link within 300 ms"), qPrintable(f.session->error()));
    QVERIFY(!f.port->PortOpen());
}

void TestSession::outcomes_data()
{
    using S = Quarvzt::Outcome::Status;
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("retries");
    QTest::newRow("read") << QList<QByteArray>{"/MRC~01~FF\r"} << int(S::Ok) << QByteArray("\x01\xff") << 0;
    QTest::newRow("not acknowledged") << QList<QByteArray>{"/SNA\r"} << int(S::NotAcknowledged) << QByteArray() << 0;
    QTest::newRow("busy, then read") << QList<QByteArray>{"/I81\r", "/MRC~02\r"} << int(S::Ok) << QByteArray("\x02") << 1;
    QTest::newRow("busy and arbitration loss beyond the retries")
            << QList<QByteArray>{"/I81\r", "/I83\r", "/I81\r", "/I83\r"} << int(S::ArbitrationLoss) << QByteArray() << 3;
    QTest::newRow("bus error") << QList<QByteArray>{"/I84\r"} << int(S::BusError) << QByteArray() << 0;
    QTest::newRow("bus time-out") << QList<QByteArray>{"/I85\r"} << int(S::BusTimeOut) << QByteArray() << 0;
    QTest::newRow("invalid argument") << QList<QByteArray>{"/I89\r"} << int(S::Refused) << QByteArray() << 0;
    QTest::newRow("malformed data") << QList<QByteArray>{"/MRC~0\r"} << int(S::Refused) << QByteArray() << 0;
    QTest::newRow("silence") << QList<QByteArray>{} << int(S::TimedOut) << QByteArray() << 0;
}

void TestSession::outcomes()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(int, retries);
    Fixture f;
    QVERIFY(f.open());
    // Each answer comes once the operation (or its retry) has been sent.
    int sent = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, f.port, [&] {
        const int operations = int(std::count_if(f.port->writes.cbegin(), f.port->writes.cend(),
                                                 [](const QByteArray &w) { return w.startsWith("/R"); }));
        if (sent < operations && sent < answers.size())
            f.port->feed(answers[sent++]);
    });
    feeder.start(1);
    const Quarvzt::Outcome o = f.session->writeRead(0xA0, QByteArray("\x10", 1), 2);
    QCOMPARE(int(o.status), status);
    QCOMPARE(o.data, data);
    QCOMPARE(o.retries, retries);
    QCOMPARE(f.port->writes.mid(0, 3), (QList<QByteArray>{"/DA0\r", "/*T~10\r", "/R2\r"}));
    QVERIFY(o.endNs >= o.startNs);
}

void TestSession::slaveRequestDuringAnOperationIsAnswered()
{
    Fixture f;
    QVERIFY(f.open());
    f.session->setSlaveData(QByteArray("\x0a\x0b"));
    f.answerLater({"/SRC~12\r", "/STR\r", "/MTC\r"});
    const Quarvzt::Outcome o = f.session->write(0x4E, QByteArray("\x01", 1));
    QVERIFY(o.ok());
    QCOMPARE(f.port->writes, (QList<QByteArray>{"/D4E\r", "/T~01\r", "/S~0A~0B\r"}));
    QCOMPARE(f.events.size(), 2);
    QCOMPARE(int(f.events[0].kind), int(Quarvzt::SlaveEvent::Kind::SlaveReceive));
    QCOMPARE(f.events[0].data, QByteArray("\x12"));
    QCOMPARE(int(f.events[1].kind), int(Quarvzt::SlaveEvent::Kind::SlaveTransmitRequest));
    QCOMPARE(f.events[1].data, QByteArray("\x0a\x0b"));
}

void TestSession::lostPortEndsTheWait()
{
    Fixture f;
    QVERIFY(f.open());
    QTimer::singleShot(5, f.port, [&] {
        f.port->setPortOpen(false);
        emit f.port->PortLost(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("hang-up"));
    });
    const Quarvzt::Outcome o = f.session->read(0x4E, 1);
    QCOMPARE(int(o.status), int(Quarvzt::Outcome::Status::PortLost));
    QVERIFY2(o.detail.contains("/dev/ttyUSB0") && o.detail.contains("hang-up"), qPrintable(o.detail));
    QCOMPARE(int(f.session->read(0x4E, 1).status), int(Quarvzt::Outcome::Status::PortLost));
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
