// The core's face for programs without a window, over the stub port: what an
// operation sends, how each answer ends it, and what happens meanwhile.
#include "adapter/Session.h"
#include "support/StubCommControl.h"

#include <QtTest>

#include <cerrno>

#include <algorithm>

namespace {

// A session over a stub port, with short waits: 300 ms for an answer and 20 ms before a retry.
// Tests feed lines through the port, read what was written from its list, and find the slave
// events collected in order.
struct Fixture
{
    Fixture()
    {
        auto comm = std::make_unique<StubCommControl>();
        // Taken before the move, after which comm is empty.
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
        // Rising delays of 1, 2, 3 ms keep the lines in order. The timers fire only when an event
        // loop runs, which is how the lines reach a call that is already waiting.
        int delay = 1;
        for (const QByteArray &line : lines)
            QTimer::singleShot(delay++, port, [this, line] { port->feed(line); });
    }

    // The confirmation of each open command, once it has gone out.
    void confirmOpen()
    {
        // Looks every millisecond for more open commands among the writes than were confirmed so
        // far, and confirms the surplus. It keeps running for the life of the port, so an open
        // sequence sent later, ahead of an operation, is confirmed as well.
        auto *look = new QTimer(port);
        QObject::connect(look, &QTimer::timeout, port, [this] {
            const int opens = int(port->writes.count("/O\r"));
            if (opens > opened) {
                opened = opens;
                port->feed("/OCC\r");
            }
        });
        look->start(1);
    }

    bool open()
    {
        confirmOpen();
        const bool ok = session->open(1, 0x6E);
        // Drops the open sequence, so that tests see just what their operation writes. The count
        // of confirmed opens must go back to 0 with it: left at 1, a later single /O would give 1
        // > 1 and get no confirmation.
        port->writes.clear();
        opened = 0;
        return ok;
    }

    // Owned by the session, so it is valid only as long as the session is.
    StubCommControl *port;
    int opened = 0; // open commands confirmed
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
    void resetPauseAsPromised();
    void outcomes_data();
    void outcomes();
    void strictAnswers_data();
    void strictAnswers();
    void answersStayWithTheirOperation_data();
    void answersStayWithTheirOperation();
    void heldLineIsSaid_data();
    void heldLineIsSaid();
    void slaveRequestDuringAnOperationIsAnswered();
    void lostPortEndsTheWait();
    void openThatFailsAfterItBeganEndsTheWait_data();
    void openThatFailsAfterItBeganEndsTheWait();
};

void TestSession::openSendsTheOpenSequence()
{
    Fixture f;
    // It is due after 1 ms, well before the 20 ms pause that follows the reset has passed.
    f.answerLater({"/OCC\r"}); // a stray confirmation before the open command is not taken
    f.confirmOpen();
    QVERIFY(f.session->open(1, 0x6E));
    // Three reset bytes, then the own address 0x6E in hex, then the open command; the order is
    // part of what is checked.
    QCOMPARE(f.port->writes, (QList<QByteArray>{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"}));
    QVERIFY(f.session->isOpen());
}

void TestSession::openWithoutConfirmationFails()
{
    Fixture f;
    // Nobody calls confirmOpen here, so the open command stays unanswered until the 300 ms are
    // over, and the port has to be closed again afterwards.
    QVERIFY(!f.session->open(3, 0x6E));
    QVERIFY2(f.session->error().contains("did not confirm the link within 300 ms"), qPrintable(f.session->error()));
    QVERIFY(!f.port->PortOpen());
}

void TestSession::resetPauseAsPromised()
{
    // The adapter gets its 20 ms after the reset, and no more than a timer's
    // lateness: the least of several opens shows it, also on a busy machine.
    qint64 leastNs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        Fixture f;
        f.confirmOpen();
        QVERIFY(f.session->open(1, 0x6E));
        // With fewer than four writes, value(3) gives an empty array, so the comparison fails and
        // ends the test before the indexing below.
        QCOMPARE(f.port->writes.value(3), QByteArray("/I6E\r"));
        // Write 2 is the last reset byte and write 3 the own address, so this is the pause between
        // them.
        leastNs = std::min(leastNs, f.port->writeTimesNs[3] - f.port->writeTimesNs[2]);
    }
    // As the least gap is kept, this bound holds for all five opens, while the upper bound needs
    // just one open that was on time.
    QVERIFY2(leastNs >= 20'000'000, qPrintable(QStringLiteral("%1 ns").arg(leastNs)));
    QVERIFY2(leastNs < 25'000'000, qPrintable(QStringLiteral("%1 ns between the reset and the own address").arg(leastNs)));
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
    // The busy answer makes the session send the operation again, and the second try succeeds,
    // hence one retry.
    QTest::newRow("busy, then read") << QList<QByteArray>{"/I81\r", "/MRC~02~03\r"} << int(S::Ok) << QByteArray("\x02\x03") << 1;
    // Four answers serve the first try and three retries. Busy and arbitration loss draw on the
    // same allowance, and the status is that of the last answer, /I83.
    QTest::newRow("busy and arbitration loss beyond the retries")
            << QList<QByteArray>{"/I81\r", "/I83\r", "/I81\r", "/I83\r"} << int(S::ArbitrationLoss) << QByteArray() << 3;
    // Unlike the two above, this answer and those below end the operation without a retry.
    QTest::newRow("bus error") << QList<QByteArray>{"/I84\r"} << int(S::BusError) << QByteArray() << 0;
    QTest::newRow("bus time-out") << QList<QByteArray>{"/I85\r"} << int(S::BusTimeOut) << QByteArray() << 0;
    QTest::newRow("invalid argument") << QList<QByteArray>{"/I89\r"} << int(S::Refused) << QByteArray() << 0;
    // A byte is two hex digits after the tilde, and here there is one.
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
        // Each try has one receive command, so counting those counts the tries. An answer is fed
        // only when its own try has gone out; otherwise the second could arrive during the retry
        // delay.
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
    // Compares the first try alone, since retries add lines behind it. Address 0xA0, the byte 0x10
    // and the count 2 appear as /DA0, ~10 and /R2.
    QCOMPARE(f.port->writes.mid(0, 3), (QList<QByteArray>{"/DA0\r", "/*T~10\r", "/R2\r"}));
    QVERIFY(o.endNs >= o.startNs);
}

void TestSession::strictAnswers_data()
{
    using S = Quarvzt::Outcome::Status;
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("detail");
    QTest::newRow("one byte") << 1 << QByteArray("/MRC~5A\r") << int(S::Ok) << QByteArray("\x5a") << "/MRC~5A";
    QTest::newRow("lower-case digits") << 1 << QByteArray("/MRC~5a\r") << int(S::Ok) << QByteArray("\x5a") << "/MRC~5a";
    // A count of 0 leaves the length to the device: three bytes are accepted here, and none at all
    // in the next row.
    QTest::newRow("the device's own length") << 0 << QByteArray("/MRC~01~02~03\r") << int(S::Ok) << QByteArray("\x01\x02\x03")
                                             << "/MRC~01~02~03";
    QTest::newRow("the device's own length, none") << 0 << QByteArray("/MRC\r") << int(S::Ok) << QByteArray() << "/MRC";
    // With a count other than 0 the length must match exactly. Too few or too many bytes give no
    // data at all, and the detail states both numbers and quotes the line.
    QTest::newRow("no byte for one") << 1 << QByteArray("/MRC\r") << int(S::WrongLength) << QByteArray()
                                     << "0 bytes came of the 1 asked for: /MRC";
    QTest::newRow("two bytes for one") << 1 << QByteArray("/MRC~5A~5B\r") << int(S::WrongLength) << QByteArray()
                                       << "2 bytes came of the 1 asked for: /MRC~5A~5B";
    QTest::newRow("one byte for two") << 2 << QByteArray("/MRC~5A\r") << int(S::WrongLength) << QByteArray()
                                      << "1 bytes came of the 2 asked for: /MRC~5A";
    // Sign and blank are tried because common number parsers accept "-1", "+F" or " 5" as a
    // number. Here both characters must be hex digits.
    QTest::newRow("a sign for a digit") << 1 << QByteArray("/MRC~-1\r") << int(S::Refused) << QByteArray() << "/MRC~-1";
    QTest::newRow("a plus for a digit") << 1 << QByteArray("/MRC~+F\r") << int(S::Refused) << QByteArray() << "/MRC~+F";
    QTest::newRow("a blank for a digit") << 1 << QByteArray("/MRC~ 5\r") << int(S::Refused) << QByteArray() << "/MRC~ 5";
    QTest::newRow("one digit") << 1 << QByteArray("/MRC~5\r") << int(S::Refused) << QByteArray() << "/MRC~5";
    QTest::newRow("no tilde") << 1 << QByteArray("/MRC-5A\r") << int(S::Refused) << QByteArray() << "/MRC-5A";
    // The length of 9 is given because the NUL would otherwise end the array after "/MR".
    QTest::newRow("a NUL in the line, shown escaped") << 1 << QByteArray("/MR\0C~5A\r", 9) << int(S::Refused) << QByteArray()
                                                      << "/MR\\x00C~5A";
    // The backslash is escaped too, as \x5c, so an escape in the detail cannot be confused with
    // the same characters sent by the adapter. The closing carriage return is not part of the
    // detail.
    QTest::newRow("control and high bytes, shown escaped") << 1 << QByteArray("/I8\x01\xff\\\r") << int(S::Refused)
                                                           << QByteArray() << "/I8\\x01\\xff\\x5c";
}

void TestSession::strictAnswers()
{
    QFETCH(int, count);
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(QString, detail);
    Fixture f;
    QVERIFY(f.open());
    f.answerLater({answer});
    const Quarvzt::Outcome o = f.session->read(0x4E, count);
    QCOMPARE(int(o.status), status);
    QCOMPARE(o.data, data);
    QCOMPARE(o.detail, detail);
}

// Another operation's answer is never taken as this one's: a late answer, a
// second answer to one exchange, an answer when none waits. The next
// operation after a doubtful one sends the open sequence first; after a
// clean one it does not.
void TestSession::answersStayWithTheirOperation_data()
{
    using S = Quarvzt::Outcome::Status;
    QTest::addColumn<bool>("writeRead");            // the first operation: a write-read, or a read
    QTest::addColumn<QList<QByteArray>>("answers"); // the adapter's answers to it
    QTest::addColumn<int>("status");                // how it ends
    QTest::addColumn<QByteArray>("stray");          // then arrives, as the next operation begins
    QTest::addColumn<bool>("reopened");             // whether the next operation sends the open sequence first
    QTest::newRow("a late answer, after the time-out")
            << false << QList<QByteArray>{} << int(S::TimedOut) << QByteArray("/MRC~11\r") << true;
    // After a refused write-read another answer may still follow, so the next operation reopens
    // first. The plain read with the same /SNA, two rows from the end, is settled by it and does
    // not.
    QTest::newRow("a second answer to a transmit-then-receive")
            << true << QList<QByteArray>{"/SNA\r"} << int(S::NotAcknowledged) << QByteArray("/SNA\r") << true;
    // Four busy answers use up the first try and its three retries.
    QTest::newRow("a second answer to a busy transmit-then-receive")
            << true << QList<QByteArray>{"/I81\r", "/I81\r", "/I81\r", "/I81\r"} << int(S::Busy) << QByteArray("/I81\r") << true;
    // The second line arrives after the read has ended. It is dropped and leaves no doubt about
    // the next operation.
    QTest::newRow("an answer when none waits")
            << false << QList<QByteArray>{"/MRC~33\r", "/MRC~44\r"} << int(S::Ok) << QByteArray() << false;
    QTest::newRow("two answers in one arrival")
            << false << QList<QByteArray>{"/SNA\r/MRC~44\r"} << int(S::NotAcknowledged) << QByteArray() << false;
    QTest::newRow("every answer in its place") << false << QList<QByteArray>{"/MRC~33\r"} << int(S::Ok) << QByteArray() << false;
}

void TestSession::answersStayWithTheirOperation()
{
    QFETCH(bool, writeRead);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, status);
    QFETCH(QByteArray, stray);
    QFETCH(bool, reopened);
    Fixture f;
    QVERIFY(f.open());
    // The first operation's answers: one for each receive command sent, the
    // spares among them at once behind the last.
    int fed = 0;
    QTimer first;
    QObject::connect(&first, &QTimer::timeout, f.port, [&] {
        // Both kinds of first operation ask for one byte, so /R1 marks a try in either case.
        const int sent = int(f.port->writes.count(QByteArray("/R1\r")));
        while (fed < answers.size() && fed < sent)
            f.port->feed(answers[fed++]);
    });
    first.start(1);
    const Quarvzt::Outcome o = writeRead ? f.session->writeRead(0x4E, QByteArray(1, '\0'), 1) : f.session->read(0x4E, 1);
    QCOMPARE(int(o.status), status);
    QTest::qWait(20); // what comes between the operations comes now
    first.stop();
    // Spare answers go in here, between the operations, when no call is waiting for one.
    for (; fed < answers.size(); ++fed)
        f.port->feed(answers[fed]);

    // The next read: the stray line comes as soon as it has written
    // anything; its own answer once its receive command has gone.
    f.port->writes.clear();
    // Reset together with the writes, as in Fixture::open(); the timer started there is still
    // running and confirms a reopening.
    f.opened = 0;
    // An empty stray counts as fed, so the answer then waits for nothing but the receive command.
    bool strayFed = stray.isEmpty();
    bool answered = false;
    QTimer next;
    QObject::connect(&next, &QTimer::timeout, f.port, [&] {
        // If the session reopens, its first write is a reset byte, so the stray line lands inside
        // the open sequence, before this read's own commands. The return leaves the proper answer
        // to a later tick.
        if (!strayFed && !f.port->writes.isEmpty()) {
            strayFed = true;
            f.port->feed(stray);
            return;
        }
        if (strayFed && !answered && f.port->writes.contains(QByteArray("/R1\r"))) {
            answered = true;
            f.port->feed("/MRC~22\r");
        }
    });
    next.start(1);
    const Quarvzt::Outcome second = f.session->read(0x4E, 1);
    QVERIFY2(second.ok(), qPrintable(second.detail));
    // Every data answer in these rows has its own value (11, 33, 44), so 22 proves that this read
    // got its own.
    QCOMPARE(second.data, QByteArray("\x22"));
    const QList<QByteArray> own{"/D4E\r", "/R1\r"};
    const QList<QByteArray> reopen{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"};
    // The whole list is compared, so a reopening that was not needed fails the test just as a
    // missing one does.
    QCOMPARE(f.port->writes, reopened ? reopen + own : own);
    QVERIFY(!f.session->isUnsettled());
}

void TestSession::heldLineIsSaid_data()
{
    QTest::addColumn<bool>("held");         // the line takes nothing of the operation
    QTest::addColumn<qint64>("left");       // then, after a while, still holds this many bytes (-1: all)
    QTest::addColumn<QString>("detail");
    // The 9 bytes are the whole operation: /D4E and /R1 with their carriage returns, 5 + 4.
    QTest::newRow("held throughout") << true << qint64(-1)
                                     << "the adapter holds the line: the command was not sent (9 bytes wait to be sent)";
    // With 3 of the 9 bytes left, 6 have gone, so the message says "in part". The status is a
    // time-out in all three rows; just the detail tells them apart.
    QTest::newRow("released in part") << true << qint64(3)
                                      << "the adapter holds the line: the command was sent in part (3 bytes wait to be sent)";
    QTest::newRow("a free line") << false << qint64(-1) << "no answer within 300 ms";
}

void TestSession::heldLineIsSaid()
{
    QFETCH(bool, held);
    QFETCH(qint64, left);
    QFETCH(QString, detail);
    Fixture f;
    QVERIFY(f.open());
    // Set after the open, whose own commands have to get through.
    f.port->held = held;
    if (left >= 0)
        QTimer::singleShot(100, f.port, [&] { f.port->unsent = left; });
    const Quarvzt::Outcome o = f.session->read(0x4E, 1);
    QCOMPARE(int(o.status), int(Quarvzt::Outcome::Status::TimedOut));
    QCOMPARE(o.detail, detail);
}

void TestSession::slaveRequestDuringAnOperationIsAnswered()
{
    Fixture f;
    QVERIFY(f.open());
    f.session->setSlaveData(QByteArray("\x0a\x0b"));
    // The first two lines are slave traffic and must not end the write; /MTC does. The request
    // /STR has to be answered with the data set above while the write is still waiting.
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
        // The port is closed before the signal goes out, so the session already finds it closed
        // when it hears of the loss.
        f.port->setPortOpen(false);
        emit f.port->PortLost(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("hang-up"));
    });
    const Quarvzt::Outcome o = f.session->read(0x4E, 1);
    QCOMPARE(int(o.status), int(Quarvzt::Outcome::Status::PortLost));
    QVERIFY2(o.detail.contains("/dev/ttyUSB0") && o.detail.contains("hang-up"), qPrintable(o.detail));
    // Without a new open, a further read reports the loss as well.
    QCOMPARE(int(f.session->read(0x4E, 1).status), int(Quarvzt::Outcome::Status::PortLost));
}

// A port across a network refuses after open() has begun: the open fails at
// once with the port's own reason and errno, as one that fails at once.
void TestSession::openThatFailsAfterItBeganEndsTheWait_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("failure");
    QTest::newRow("refused") << "the host refused the connection." << ECONNREFUSED << false
                             << int(Quarvzt::Session::OpenFailure::PortFailed);
    QTest::newRow("held by another client") << "the port is in use by another client." << EBUSY << true
                                            << int(Quarvzt::Session::OpenFailure::PortHeld);
}

void TestSession::openThatFailsAfterItBeganEndsTheWait()
{
    QFETCH(QString, problem);
    QFETCH(int, error);
    QFETCH(bool, held);
    QFETCH(int, failure);
    Fixture f;
    // Raised far above the 1000 ms limit below, so an open that merely ran into its time-out
    // cannot pass as one ended by the failure at 5 ms.
    f.session->setTimeOutMs(5000);
    QTimer::singleShot(5, f.port, [&] { f.port->failPendingOpen(problem, error, held); });
    QElapsedTimer took;
    took.start();
    QVERIFY(!f.session->open(1, 0x6E));
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(f.session->error(), QStringLiteral("Could not open Comm Port 1 (stub): ") + problem);
    QCOMPARE(int(f.session->openFailure()), failure);
    // The errno reaches the caller unchanged, and the held flag alone separates PortHeld from
    // PortFailed in these rows.
    QCOMPARE(f.session->openErrno(), error);
    QVERIFY(!f.session->isOpen());
    // And the next open is a new one.
    QVERIFY(f.open());
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
