// The adapter across the network: Debian's ser2net serving the simulator's
// pseudo-terminal over RFC 2217 on loopback, reached by rfc2217:// and
// rfc2217+tls://. A session's outcomes, Telnet's byte 255 both ways, the far
// end that refuses, is busy or is not an RFC 2217 server, a held line with
// hundreds of commands, the connection dropped in each state and kept alive
// while idle, the console, the tool and the demo through it, TLS with client
// certificates, the README's lab as written, and pyserial's own client
// against the same server.
#include "Programs.h"
#include "PtySimulator.h"
#include "Ser2net.h"
#include "adapter/Session.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/Rfc2217CommControl.h"
#include "platform/RoutedCommControl.h"
#include "platform/SerialCommControl.h"
#include "scripting/Ports.h"
#include "support/RecordingPresenter.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

using Quarvzt::Outcome;
using Quarvzt::Session;

namespace {

quint16 freePort()
{
    return Ser2net::freePort();
}

// The simulator, ser2net before it, and a session of the core through both.
struct NetBench
{
    NetBench()
    {
        // The device is released before ser2net is given its path. The tests that start a server
        // of their own keep the same order.
        sim.releaseDevice();
        server = std::make_unique<Ser2net>(sim.devicePath());
    }
    std::unique_ptr<Session> session(int timeOutMs = 2000)
    {
        QString error;
        const auto choice = Quarvzt::PortChoice::parse(server->url(), &error);
        // maker({}) returns a factory and the second pair of parentheses calls it, which gives the
        // session its port. The choice is used unchecked, as the URL comes from the server object
        // itself; a test checks started() before it asks for a session.
        auto s = std::make_unique<Session>(choice->maker({})());
        s->setTimeOutMs(timeOutMs);
        return s;
    }

    // Declared before the server, so the server is destroyed first and never outlives the
    // pseudo-terminal it serves.
    PtySimulator sim;
    // Held by pointer so that a test can destroy the server early, which connectionDropped and
    // consoleEndToEnd do before they start another one on the same TCP port.
    std::unique_ptr<Ser2net> server;
};

} // namespace

class TestRfc2217 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ser2netFoundOffAUsersPath();
    void urls_data();
    void urls();
    void outcomesThroughSer2net_data();
    void outcomesThroughSer2net();
    void openFailures_data();
    void openFailures();
    void secondClientRefused();
    void heldLineKeepsEveryCommandWhole();
    void connectionDropped_data();
    void connectionDropped();
    void idleConnectionKeptAlive();
    void routes_data();
    void routes();
    void consoleEndToEnd();
    void consoleOpenRefused();
    void toolThroughSer2net_data();
    void toolThroughSer2net();
    void programsTakeTheRoute_data();
    void programsTakeTheRoute();
    void pyserialSpeaksToTheSameServer();
    void tlsWithClientCertificates_data();
    void tlsWithClientCertificates();
    void readmeLabSetup();

private:
    QTemporaryDir m_pki; // the lab's certificates, made once
};

void TestRfc2217::initTestCase()
{
    // Checked once before the other tests: a failure in initTestCase makes Qt Test skip them, so a
    // missing package gives one clear message in place of many failed opens.
    QVERIFY2(!findProgram(QStringLiteral("ser2net")).isEmpty(),
             "ser2net is missing: tools/setup.sh installs it with the test packages");
}

// Debian puts ser2net in /usr/sbin, which a user's PATH leaves out.
void TestRfc2217::ser2netFoundOffAUsersPath()
{
    const QByteArray path = qgetenv("PATH");
    // The guard puts PATH back even when a QVERIFY below returns early; the later tests run in the
    // same process and would inherit the short one.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    qputenv("PATH", "/usr/local/bin:/usr/bin:/bin");
    NetBench b;
    QVERIFY2(b.server->started(), b.server->output().constData());
    const auto s = b.session();
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    QCOMPARE(int(s->read(0x4E, 1).status), int(Outcome::Status::Ok));
    s->close();
}

void TestRfc2217::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url"); // empty: refused
    QTest::addColumn<QString>("why");
    QTest::newRow("host and port") << "rfc2217://bench7:7201" << "rfc2217://bench7:7201" << "";
    QTest::newRow("an address, a trailing slash") << "rfc2217://192.0.2.7:7201/" << "rfc2217://192.0.2.7:7201" << "";
    QTest::newRow("IPv6") << "rfc2217://[::1]:7201" << "rfc2217://[::1]:7201" << "";
    QTest::newRow("the scheme in capitals") << "RFC2217://bench7:7201" << "rfc2217://bench7:7201" << "";
    QTest::newRow("through TLS") << "RFC2217+TLS://bench7:7201" << "rfc2217+tls://bench7:7201" << "";
    QTest::newRow("another layer") << "rfc2217+ssh://bench7:7201" << "" << "not a URL of the rfc2217 scheme";
    QTest::newRow("no port") << "rfc2217://bench7" << "" << "no TCP port";
    QTest::newRow("port 0") << "rfc2217://bench7:0" << "" << "no TCP port";
    // Unlike port 0, a number above 65535 does not fit a TCP port and the text is refused as a URL
    // altogether, hence the other reason.
    QTest::newRow("port too large") << "rfc2217://bench7:70000" << "" << "not a URL of the rfc2217 scheme";
    QTest::newRow("no host") << "rfc2217://:7201" << "" << "no host";
    QTest::newRow("a path") << "rfc2217://bench7:7201/dev/ttyUSB0" << "" << "only a host and a port are taken";
    // The option that pyserial's client takes in its URL is refused here;
    // pyserialSpeaksToTheSameServer appends it for the Python side only.
    QTest::newRow("pyserial's options") << "rfc2217://bench7:7201?ign_set_control" << "" << "only a host and a port are taken";
    QTest::newRow("a user") << "rfc2217://me@bench7:7201" << "" << "only a host and a port are taken";
    QTest::newRow("spaces") << "rfc2217://bench 7:7201" << "" << "not a URL of the rfc2217 scheme";
}

void TestRfc2217::urls()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(QString, why);
    QString error;
    const auto address = Rfc2217CommControl::parse(text, &error);
    // A refused text gives a null string, which compares equal to the empty url of its row, so
    // this one line checks both the accepted and the refused rows.
    QCOMPARE(address ? address->url() : QString(), url);
    // An accepted row ends here, as it has no reason to check.
    if (!url.isEmpty())
        return;
    QVERIFY2(error.contains(why) && error.contains(text), qPrintable(error));
    // The faces take the same rule: nothing is made of it.
    QVERIFY(!Quarvzt::PortChoice::parse(text, &error));
}

void TestRfc2217::outcomesThroughSer2net_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("write") << "write" << int(Outcome::Status::Ok) << QByteArray();
    QTest::newRow("write then read") << "write_read" << int(Outcome::Status::Ok) << QByteArray("\x10\x11\x12\x13");
    // The length is given because the second byte is zero: without it the array would end after
    // the first 0xff.
    QTest::newRow("255s both ways") << "ff" << int(Outcome::Status::Ok) << QByteArray("\xff\x00\xff\xff", 4);
    QTest::newRow("no device there") << "absent" << int(Outcome::Status::NotAcknowledged) << QByteArray();
    QTest::newRow("busy") << "busy" << int(Outcome::Status::Busy) << QByteArray();
}

void TestRfc2217::outcomesThroughSer2net()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    NetBench b;
    QVERIFY2(b.server->started(), qPrintable(b.server->output()));
    // Set before the session opens, so the very first read already meets the other master.
    if (op == QLatin1String("busy"))
        b.sim.configure([](AdapterModel &m) { m.contentionEvery = 1; });
    auto s = b.session();
    // Without retries the first answer is the outcome, so "not acknowledged" and "busy" are seen
    // as they came.
    s->setRetries(0);
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    Outcome o;
    if (op == QLatin1String("write")) {
        o = s->write(0xA0, QByteArray("\x20\xaa", 2));
    } else if (op == QLatin1String("write_read")) {
        // Sends the offset 0x10 and reads four bytes from there. The row expects 10 11 12 13, each
        // byte equal to the offset it is stored at.
        o = s->writeRead(0xA0, QByteArray("\x10", 1), 4);
    } else if (op == QLatin1String("ff")) {
        // Written into the memory and read back: 255 out, and 255 in.
        QCOMPARE(int(s->write(0xA0, QByteArray("\x30", 1) + data).status), int(Outcome::Status::Ok));
        // Sets the offset back to 0x30 and reads the four bytes just written. In a Telnet stream a
        // data byte of 255 is the escape character and travels doubled, so a lost byte or a kept
        // second copy would change ff 00 ff ff.
        o = s->writeRead(0xA0, QByteArray("\x30", 1), 4);
    } else if (op == QLatin1String("absent")) {
        o = s->read(0x22, 1);
    } else {
        o = s->read(0x4E, 1);
    }
    QVERIFY2(int(o.status) == status, qPrintable(o.detail));
    // Compared as hex text so that a failure prints readable bytes; the rows that expect no data
    // compare two empty strings.
    QCOMPARE(o.data.toHex(' '), data.toHex(' '));
    s->close();
}

void TestRfc2217::openFailures_data()
{
    QTest::addColumn<QString>("far");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("withinMs");
    QTest::newRow("nothing listens") << "nothing" << ECONNREFUSED << "the host refused the connection" << 1000;
    // The top-level name .invalid is reserved and never resolves. The limit is wide because the
    // answer depends on the machine's name resolver.
    QTest::newRow("no such host") << "nohost" << EHOSTUNREACH << "no host of that name was found" << 10000;
    // The port gives the far end kSettleMs to answer the line settings; one second more is allowed
    // for everything else.
    QTest::newRow("a TCP server that says nothing") << "silent" << EPROTO << "did not answer the line settings within 1.5 s"
                                                    << Rfc2217CommControl::kSettleMs + 1000;
    QTest::newRow("ser2net without telnet(rfc2217)") << "rawtcp" << EPROTO << "did not answer the line settings within 1.5 s"
                                                     << Rfc2217CommControl::kSettleMs + 1000;
}

void TestRfc2217::openFailures()
{
    QFETCH(QString, far);
    QFETCH(int, error);
    QFETCH(QString, said);
    QFETCH(int, withinMs);
    PtySimulator sim;
    sim.releaseDevice();
    QTcpServer silent;
    std::unique_ptr<Ser2net> raw;
    // The row "nothing" keeps this URL: a port that was free a moment ago and that nothing here
    // listens on. The other rows replace it.
    QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
    if (far == QLatin1String("nohost")) {
        url = QStringLiteral("rfc2217://no-such-host.invalid:7201");
    } else if (far == QLatin1String("silent")) {
        // Port 0 lets the system pick one. The kernel completes the connection for a listening
        // socket, so the client connects and then hears nothing.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort());
    } else if (far == QLatin1String("rawtcp")) {
        // The accepter "tcp" passes bytes straight through, so no Telnet option is ever answered
        // by ser2net itself.
        raw = std::make_unique<Ser2net>(sim.devicePath(), QStringLiteral("tcp"));
        QVERIFY(raw->started());
        url = raw->url();
    }
    QString problem;
    Session s(Quarvzt::PortChoice::parse(url, &problem)->maker({})());
    // Far shorter than the 1.5 s that two of the rows expect in the error, so those rows also show
    // that the session's time-out does not cut the opening short.
    s.setTimeOutMs(300);
    QElapsedTimer took;
    took.start();
    QVERIFY(!s.open(1, 0x6E));
    QVERIFY2(took.elapsed() < withinMs, qPrintable(QString::number(took.elapsed())));
    // The error must begin with the URL as it was given and hold the reason, so a user with
    // several ports can tell which one failed.
    QVERIFY2(s.error().startsWith(QStringLiteral("Could not open %1: ").arg(url)) && s.error().contains(said),
             qPrintable(s.error()));
    QCOMPARE(int(s.openFailure()), int(Session::OpenFailure::PortFailed));
    QCOMPARE(s.openErrno(), error);
    // Nothing reached the adapter.
    QVERIFY(sim.commands().empty());
}

// ser2net serves one client: the second is refused by its rule, and told so.
void TestRfc2217::secondClientRefused()
{
    NetBench b;
    QVERIFY(b.server->started());
    // Kept open to the end of the test: the refusal depends on this client holding the server
    // while the second one tries.
    auto first = b.session();
    QVERIFY2(first->open(1, 0x6E), qPrintable(first->error()));
    auto second = b.session();
    QVERIFY(!second->open(1, 0x6E));
    QVERIFY2(second->error().contains(QLatin1String("in use by another client")), qPrintable(second->error()));
    QCOMPARE(second->openErrno(), EBUSY);
    // PortHeld is kept apart from the PortFailed that openFailures expects, so a caller can tell a
    // port in use from one that can't be reached.
    QCOMPARE(int(second->openFailure()), int(Session::OpenFailure::PortHeld));
    // The first goes on.
    QCOMPARE(int(first->read(0x4E, 1).status), int(Outcome::Status::Ok));
}

// The adapter holds the line (XOFF) while hundreds of commands are written:
// ser2net's end obeys it, the connection holds the rest, and once released
// every command arrives whole and in order.
void TestRfc2217::heldLineKeepsEveryCommandWhole()
{
    NetBench b;
    QVERIFY(b.server->started());
    QString error;
    auto port = Quarvzt::PortChoice::parse(b.server->url(), &error)->maker({})();
    port->setLineSettings(LineSettings::adapter());
    // A true result only means that opening has begun; the network side is ready later, so
    // isReady() is awaited before anything is written.
    QVERIFY(port->setPortOpen(true));
    // static_cast checks nothing at run time. It rests on the maker giving an Rfc2217CommControl
    // for the server's rfc2217 URL.
    auto *net = static_cast<Rfc2217CommControl *>(port.get());
    QTRY_VERIFY_WITH_TIMEOUT(net->isReady(), 3000);
    // Sent before the hold to show that the path works. It stays first in the simulator's list,
    // which is why the counts and indexes below are one higher than kCommands and i.
    port->Output("/D4E\r");
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.commandCount(), size_t(1), 2000);
    b.sim.send("\x13"); // XOFF
    // The XOFF has to pass through the pseudo-terminal to ser2net before the flood starts, or too
    // many commands would slip by.
    QTest::qWait(100);
    constexpr int kCommands = 400;
    QList<QByteArray> sent;
    for (int i = 0; i < kCommands; ++i) {
        // The number i is written as two hex bytes, so no two commands are alike and a swap or a
        // loss shows. For i = 300, 300 / 256 is 1 and 300 % 256 is 44, which gives "/T~01~2C~FF".
        sent << QStringLiteral("/T~%1~%2~FF\r").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper().toLatin1();
        port->Output(sent.last());
    }
    QTest::qWait(500);
    // Held: at most what was already on its way when XOFF came.
    QVERIFY2(b.sim.commandCount() < size_t(kCommands / 4), qPrintable(QString::number(b.sim.commandCount())));
    b.sim.send("\x11"); // XON
    // The 400 held commands and the /D4E before them make 401. The wait accepts more than that, so
    // the exact size is checked after it.
    QTRY_VERIFY2_WITH_TIMEOUT(b.sim.commandCount() >= size_t(kCommands + 1), qPrintable(QString::number(b.sim.commandCount())),
                              10000);
    const auto commands = b.sim.commands();
    // More than 401 here would mean that a command was sent twice or cut in two.
    QCOMPARE(commands.size(), size_t(kCommands + 1));
    for (int i = 0; i < kCommands; ++i)
        QCOMPARE(commands[size_t(i + 1)].text, sent[i]);
}

void TestRfc2217::connectionDropped_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("operating");
    QTest::newRow("ser2net killed, idle") << "kill" << false;
    QTest::newRow("ser2net killed during an operation") << "kill" << true;
    QTest::newRow("ser2net ended, idle") << "term" << false;
    QTest::newRow("the adapter gone behind ser2net, idle") << "device" << false;
    QTest::newRow("the adapter gone behind ser2net during an operation") << "device" << true;
}

void TestRfc2217::connectionDropped()
{
    QFETCH(QString, how);
    QFETCH(bool, operating);
    NetBench b;
    QVERIFY(b.server->started());
    // The time-out of 5 s lies well above the 1 s allowed below, so an operation that merely timed
    // out can't pass for one ended by the drop.
    auto s = b.session(5000);
    // Watches from before the open to the end of the drop, so that the count of exactly one below
    // also rules out a signal during the open and a repeated one.
    QSignalSpy lost(s.get(), &Session::portLost);
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    // Three ways to lose the port: the server killed outright, the server stopped, and the device
    // closed behind a server that still runs.
    const auto drop = [&] {
        if (how == QLatin1String("kill"))
            b.server->kill();
        else if (how == QLatin1String("term"))
            b.server->stop();
        else
            b.sim.closeDevice();
    };
    QElapsedTimer took;
    if (operating) {
        b.sim.configure([](AdapterModel &m) { m.silent = true; }); // the operation waits for its answer
        // read() returns only with its outcome, so the drop is left to a timer that fires from the
        // event loop meanwhile. The clock starts inside it, so the 100 ms before the drop are not
        // counted.
        QTimer::singleShot(100, [&] {
            took.start();
            drop();
        });
        const Outcome o = s->read(0x4E, 1);
        QCOMPARE(int(o.status), int(Outcome::Status::PortLost));
        QVERIFY2(o.detail.contains(b.server->url()), qPrintable(o.detail));
    } else {
        took.start();
        drop();
        // No call is there to report the loss when idle, so the signal alone has to tell of it.
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 2000);
    }
    // The limit applies to both cases: the loss is noticed from the connection itself and not by
    // waiting for a time-out.
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost.first().at(0).toString(), b.server->url());
    QVERIFY(!s->isOpen());
    if (how == QLatin1String("device")) {
        // Not opened again: the freed pseudo-terminal's name may be another
        // suite's by now, and ser2net would take that one.
        b.server->stop();
        return;
    }
    // Back: a new server on the same port, and the same session opens again.
    const quint16 port = b.server->port();
    // The killed-during-an-operation row left the adapter silent; it must answer again for the
    // open and the read below.
    b.sim.configure([](AdapterModel &m) { m.silent = false; });
    // The old server object goes first, so that the new one can bind the same TCP port. The port
    // number was read before this, as it can't be asked for afterwards.
    b.server.reset();
    Ser2net again(b.sim.devicePath(), QStringLiteral("telnet(rfc2217),tcp"), port);
    QVERIFY(again.started());
    // The same session object is opened again, with its old port and URL; a loss must not leave it
    // unusable.
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    QCOMPARE(int(s->read(0x4E, 1).status), int(Outcome::Status::Ok));
}

void TestRfc2217::routes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // 0: refused
    QTest::addColumn<QString>("why");
    QTest::newRow("a number and a URL") << "3=rfc2217://bench7:7201" << 3 << "";
    QTest::newRow("the highest number, through TLS") << "99=rfc2217+tls://[::1]:7201" << 99 << "";
    // Without a leading number and "=" the text is refused even though the URL itself is valid.
    QTest::newRow("no number") << "rfc2217://bench7:7201" << 0 << "does not lead a Comm Port (1 to 99)";
    QTest::newRow("number 0") << "0=rfc2217://bench7:7201" << 0 << "does not lead a Comm Port (1 to 99)";
    QTest::newRow("number 100") << "100=rfc2217://bench7:7201" << 0 << "does not lead a Comm Port (1 to 99)";
    QTest::newRow("a device") << "3=/dev/ttyUSB0" << 0 << "not a URL of the rfc2217 scheme";
    QTest::newRow("a URL without its port") << "3=rfc2217://bench7" << 0 << "no TCP port";
}

void TestRfc2217::routes()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(QString, why);
    QString error;
    const auto route = RoutedCommControl::parseRoute(text, &error);
    // A refused route counts as 0, which is no Comm Port, so one column holds both the expected
    // number and the expected refusal.
    QCOMPARE(route ? route->first : 0, number);
    if (!number)
        QVERIFY2(error.contains(why), qPrintable(error));
}

// A far end that goes without a word (a machine off, a cable pulled) is
// found by TCP keep-alive: the kernel's timer on the idle connection is its
// keep-alive timer, due within the idle time.
void TestRfc2217::idleConnectionKeptAlive()
{
    NetBench b;
    QVERIFY(b.server->started());
    auto s = b.session();
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    const QByteArray far = QByteArray("0100007F:") + QByteArray::number(b.server->port(), 16).rightJustified(4, '0').toUpper();
    const auto timerNow = [&] {
        QFile table(QStringLiteral("/proc/net/tcp"));
        QByteArray timer;
        if (!table.open(QIODevice::ReadOnly))
            return timer;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // Field 2 is the remote address, field 3 the state (01 is established) and field 5 the
            // timer. Matching the remote address picks the client's end; the server's end of the
            // same connection has that address in field 1.
            if (f.size() > 5 && f[2] == far && f[3] == "01")
                timer = f[5];
        }
        return timer;
    };
    // "tr:when": 2 is the keep-alive timer, when in hundredths of a second;
    // the kernel sets it once the open's last segment is acknowledged.
    QByteArray timer;
    // The value is kept outside the lambda so that a failure prints the last timer seen.
    QVERIFY2(QTest::qWaitFor([&] { return (timer = timerNow()).startsWith("02:"); }, 5000), timer.constData());
    bool ok = false;
    // The digits after "02:" are hexadecimal: 000005DC is 1500 hundredths, or 15 s. It must be
    // above zero and within the idle time, which is turned into hundredths for the comparison.
    const int dueCs = timer.mid(3).toInt(&ok, 16);
    QVERIFY2(ok && dueCs > 0 && dueCs <= Rfc2217CommControl::kKeepAliveIdleS * 100, timer.constData());
}

// The console as its program makes it with --port 3=URL: Comm Port 3 through
// ser2net (open, the three operations, Auto Repeat, a slave transmit request
// answered, the connection dropped and Open working again once it is back),
// Comm Port 1 still the local device.
void TestRfc2217::consoleEndToEnd()
{
    NetBench b;
    QVERIFY(b.server->started());
    PtySimulator local;
    auto box = std::make_unique<RecordingPresenter>();
    RecordingPresenter *messages = box.get();
    QString error;
    const QString url = b.server->url();
    // The routed control wraps the serial one: a number with a route goes to the network, the
    // others to the lookup below. That lookup knows only number 1, so Comm Port 3 can open by its
    // route alone.
    auto port = std::make_unique<RoutedCommControl>(
            std::make_unique<SerialCommControl>([&](int n) {
                return n == 1 ? PortLookup{local.devicePath(), QString()} : PortLookup{QString(), QStringLiteral("none")};
            }),
            RoutedCommControl::Routes{*RoutedCommControl::parseRoute(QStringLiteral("3=") + url, &error)});
    Form1 form(std::move(port), std::move(box));
    form.show();
    const auto status = [&] { return form.ui().StatusBox->text(); };
    form.ui().ComPortTBx->setText(QStringLiteral("3"));
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</OCC Quarv/ZT Link Open>>"), 3000);
    QTest::mouseClick(form.ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 3000);
    QTest::mouseClick(form.ui().MasterRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</MRC I2C Master Rx Complete>>"), 3000);
    QCOMPARE(form.ui().DataBox->text(), QStringLiteral("~02"));
    QTest::mouseClick(form.ui().MasterTxRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</MRC I2C Master TxRx Complete>>"), 3000);
    // Auto Repeat: cycles go on until it is unticked.
    const size_t before = b.sim.commandCount();
    // Ticked before the click, so that the read started by it is already a repeating one.
    form.ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(form.ui().MasterRxBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.commandCount() >= before + 20, 5000);
    form.ui().AutoRepeat->setChecked(false);
    // Unticking may leave a cycle under way; it gets time to end before the other master's request
    // comes in.
    QTest::qWait(200);
    // The other master asks for slave data: the console answers it.
    QByteArray request;
    // The model is reached through configure(), which here only fetches the request's bytes; they
    // are sent after it has returned.
    b.sim.configure([&](AdapterModel &m) { request = m.slaveTransmitRequest(); });
    b.sim.send(request);
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(QLatin1String("/STC")), 3000);
    QVERIFY2(messages->messages.isEmpty(), qPrintable(messages->messages.join(QLatin1Char('|'))));
    // Everything so far went by the route: the local simulator has not had a single command.
    QVERIFY(local.commands().empty());

    // The rack machine's ser2net goes: the port is lost, as a pulled cable
    // is, and named; once it is back on the same address, Open works again.
    const quint16 tcpPort = b.server->port();
    // Killed while the link is open and idle. The port number was noted before, because the
    // replacement must listen on the same one for the form's fixed route to reach it.
    b.server->kill();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<<Comm Port 3 Lost: the device %1 went away>>").arg(url), 1000);
    QVERIFY(form.ui().OpenBtn->isEnabled());
    b.server.reset();
    Ser2net back(b.sim.devicePath(), QStringLiteral("telnet(rfc2217),tcp"), tcpPort);
    QVERIFY(back.started());
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</OCC Quarv/ZT Link Open>>"), 3000);
    QTest::mouseClick(form.ui().CloseBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.ui().OpenBtn->isEnabled(), 3000);
    // Close must reach the adapter across the network, so the last command there is /C and not
    // just a closed window state here.
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.commands().back().text, QByteArray("/C\r"), 2000);

    // Comm Port 1 is the local device still.
    form.ui().ComPortTBx->setText(QStringLiteral("1"));
    // Taken after the close, so that any command sent to the remote simulator from here on would
    // raise the count and fail the comparison below.
    const size_t remote = b.sim.commandCount();
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</OCC Quarv/ZT Link Open>>"), 3000);
    QVERIFY(!local.commands().empty());
    QCOMPARE(b.sim.commandCount(), remote);
    QVERIFY2(messages->messages.isEmpty(), qPrintable(messages->messages.join(QLatin1Char('|'))));
}

// Nothing listens where Comm Port 5 leads: the window says so in its
// message and is as it was before Open; nothing waits.
void TestRfc2217::consoleOpenRefused()
{
    // The port was free when asked for and no server is started on it, so the kernel refuses the
    // connection.
    const quint16 tcpPort = freePort();
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(tcpPort);
    QString error;
    auto box = std::make_unique<RecordingPresenter>();
    RecordingPresenter *messages = box.get();
    Form1 form(std::make_unique<RoutedCommControl>(std::make_unique<SerialCommControl>(),
                                                   RoutedCommControl::Routes{*RoutedCommControl::parseRoute(
                                                           QStringLiteral("5=") + url, &error)}),
               std::move(box));
    form.show();
    form.ui().ComPortTBx->setText(QStringLiteral("5"));
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    // Checked without waiting: the click returns while the connection is still being tried, and
    // the refusal arrives later through the event loop.
    QCOMPARE(form.ui().StatusBox->text(), QStringLiteral("<<Attempting to Open Quarv Link>>"));
    QTRY_COMPARE_WITH_TIMEOUT(messages->messages.size(), 1, 2000);
    QCOMPARE(messages->messages.first(),
             QStringLiteral("Could not open Comm Port 5 (%1): the host refused the connection (nothing listens on port %2 "
                            "there).")
                     .arg(url)
                     .arg(tcpPort));
    QCOMPARE(form.ui().StatusBox->text(), QStringLiteral("<<Quarv/ZT Link Closed>>"));
    QVERIFY(form.ui().OpenBtn->isEnabled());
    // A watchdog left running would report a time-out for an open that has already failed and been
    // reported.
    QVERIFY(!form.model().watchDogTimer().isActive());
}

namespace {

struct ToolRun
{
    // Left at -1 for a program that had to be killed or crashed, which none of the expected codes
    // equals.
    int exitCode = -1;
    QByteArray out, err;
};

ToolRun runProgram(const QString &program, const QStringList &args, int withinMs = 20000)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    // The arguments are fixed by the rows, so a program still running after withinMs is stuck; it
    // is killed and reaped before the QProcess is destroyed.
    if (!p.waitForFinished(withinMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not end within the time";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// quarvzt-i2c --port rfc2217://…: its outcomes and exit codes as on a local port.
void TestRfc2217::toolThroughSer2net_data()
{
    QTest::addColumn<QString>("far"); // ser2net, or nothing listening
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // on the standard output, or the standard error when it failed
    QTest::newRow("a read") << "ser2net" << QStringList{"get", "0x27"} << 0 << QByteArray("0xff");
    QTest::newRow("write then read") << "ser2net" << QStringList{"--retries", "0", "detect", "-y"} << 0
                                     << QByteArray("20: -- -- -- -- -- -- -- 27 --");
    QTest::newRow("not acknowledged") << "ser2net" << QStringList{"get", "0x30"} << 3
                                      << QByteArray("get 0x30: not acknowledged (/SNA)");
    QTest::newRow("refused") << "nothing" << QStringList{"get", "0x27"} << 6
                             << QByteArray("the host refused the connection");
    // The test appends a device path to the URL for the row with exit code 2, which is what makes
    // this one invalid.
    QTest::newRow("not a URL") << "ser2net" << QStringList{"get", "0x27"} << 2
                               << QByteArray("is not a port across the network: only a host and a port are taken");
}

void TestRfc2217::toolThroughSer2net()
{
    QFETCH(QString, far);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    NetBench b;
    QVERIFY(b.server->started());
    QString url = b.server->url();
    if (far == QLatin1String("nothing"))
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
    if (exitCode == 2)
        url += QStringLiteral("/dev/ttyUSB0");
    const ToolRun r = runProgram(QStringLiteral(QUARVZT_I2C), QStringList{"--port", url} + args);
    QVERIFY2(r.exitCode == exitCode, (r.out + r.err).constData());
    // A failed run must explain itself on the standard error and a good one print on the standard
    // output; text on the wrong stream fails.
    QVERIFY2((exitCode ? r.err : r.out).contains(said), (r.out + r.err).constData());
    if (exitCode == 2 || far == QLatin1String("nothing"))
        QVERIFY(b.sim.commands().empty());
}

// The window's programs take their ports as they say; a route that is not
// valid is refused before any window.
void TestRfc2217::programsTakeTheRoute_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("said"); // empty: it runs
    // URL in these rows is a placeholder, replaced in the test by an address with a free port, in
    // the option as well as in the expected text.
    QTest::newRow("console, a route") << QUARVZT_CONSOLE << "3=URL" << QByteArray();
    QTest::newRow("console, no number") << QUARVZT_CONSOLE << "URL" << QByteArray("quarvzt-console: --port: URL does not lead a Comm Port");
    QTest::newRow("console, a path in the URL") << QUARVZT_CONSOLE << "3=URL/dev/ttyUSB0"
                                                << QByteArray("only a host and a port are taken");
    QTest::newRow("demo, a URL") << QUARVZT_DEMO << "URL" << QByteArray("URL as Comm Port 1.");
    QTest::newRow("demo, a URL with a query") << QUARVZT_DEMO << "URL?ign_set_control"
                                              << QByteArray("quarvzt-demo: --port: URL?ign_set_control is not a port");
}

void TestRfc2217::programsTakeTheRoute()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QByteArray, said);
    // Nothing listens at this address, yet the accepted rows must stay up: starting with a valid
    // route does not depend on the far end being there.
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
    said.replace("URL", url.toLatin1());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the windows be made on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, {"--port", QString(option).replace(QLatin1String("URL"), url)});
    QVERIFY(p.waitForStarted());
    // The demo's greeting ends with "as Comm Port 1." and marks a run, as an empty text does; any
    // other text is the message of a refusal.
    const bool refused = !said.isEmpty() && !said.endsWith("as Comm Port 1.");
    if (refused) {
        QVERIFY2(p.waitForFinished(5000), "the program did not end on a route that is not valid");
        // Code 2 is the same one that quarvzt-i2c gives for a URL that is not valid.
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains(said), err.constData());
        return;
    }
    // Up, with its window, until it is ended.
    QVERIFY2(!p.waitForFinished(1500), p.readAllStandardError().constData());
    // terminate() sends SIGTERM on Unix; the program has to end by itself within 3 s, and its
    // output is read only then.
    p.terminate();
    QVERIFY2(p.waitForFinished(3000), "the program did not end on SIGTERM");
    QVERIFY2(p.readAllStandardOutput().contains(said), qPrintable(program));
}

// pyserial's RFC 2217 client, against the same ser2net: its open sequence
// and a read reach the simulator exactly as this client's do.
void TestRfc2217::pyserialSpeaksToTheSameServer()
{
    NetBench b;
    QVERIFY(b.server->started());
    // Sends the open sequence, reads one byte from 0x4E and closes, and prints the two answers on
    // a line each. The backslashes are doubled so that Python, not C++, reads the escapes.
    // ign_set_control tells pyserial not to wait for the server's acknowledgement of control
    // settings.
    const QString script = QStringLiteral(
            "import serial, sys\n"
            "s = serial.serial_for_url(sys.argv[1] + '?ign_set_control', baudrate=19200, xonxoff=True, timeout=2)\n"
            "s.write(b'\\x12\\x12\\x12')\n"
            "s.write(b'/I6E\\r/O\\r')\n"
            "assert s.read_until(b'\\r') == b'/OCC\\r'\n"
            "s.write(b'/D4E\\r/R1\\r')\n"
            "print(s.read_until(b'\\r').decode().strip())\n"
            "s.write(b'/C\\r')\n"
            "print(s.read_until(b'\\r').decode().strip())\n"
            "s.close()\n");
    QProcess py;
    // With -c the script is the program text and the URL after it becomes sys.argv[1].
    py.start(QStringLiteral("/usr/bin/python3"), {"-c", script, b.server->url()});
    QVERIFY2(py.waitForFinished(20000), "pyserial's client did not finish within 20 s");
    const QByteArray out = py.readAllStandardOutput();
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    const QList<QByteArray> said = out.split('\n');
    // Two printed lines split into three parts, the last one empty after the final newline. A
    // third line of output would make four.
    QVERIFY2(said.size() == 3 && said[0].startsWith("/MRC~") && said[1] == "/CCC", out.constData());
    // Filled from takeCommands(), so that the simulator's list afterwards holds this client's
    // commands alone and the two can be compared whole.
    std::vector<QByteArray> pyserial;
    for (const auto &c : b.sim.takeCommands())
        pyserial.push_back(c.text);

    // This client, the same commands through the same server.
    auto s = b.session();
    // ser2net serves one client at a time, so this open also needs pyserial's connection to be
    // over; its process has already ended.
    QVERIFY2(s->open(1, 0x6E), qPrintable(s->error()));
    const Outcome read = s->read(0x4E, 1);
    // Builds the adapter's answer back from the data: a byte 0x02 gives "/MRC~02", the form in
    // which the script printed it.
    QCOMPARE(QByteArray("/MRC~") + read.data.toHex().toUpper(), said[0]);
    s->close();
    // The close command is still on its way when close() returns, so the comparison waits until as
    // many commands have arrived as pyserial sent.
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.commandCount() >= pyserial.size(), 2000);
    std::vector<QByteArray> ours;
    for (const auto &c : b.sim.commands())
        ours.push_back(c.text);
    // Compares number, order and text at once, from the first byte of the open sequence to the
    // close.
    QCOMPARE(ours, pyserial);
}

// rfc2217+tls:// to ser2net's ssl with clientauth: each side shows its
// certificate and checks the other's; what either refuses fails the open
// with the reason, before anything reaches the adapter.
void TestRfc2217::tlsWithClientCertificates_data()
{
    QTest::addColumn<QString>("folder"); // the client's TLS folder
    QTest::addColumn<bool>("farTls");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("error"); // 0: it opens
    QTest::addColumn<QString>("said");
    QTest::newRow("both sides known") << "ok" << true << "rfc2217+tls" << 0 << "";
    QTest::newRow("a client the far end does not allow") << "stranger" << true << "rfc2217+tls" << EACCES
                                                          << "the far end did not accept this client's certificate";
    QTest::newRow("a far end this client does not trust") << "untrusting" << true << "rfc2217+tls" << EACCES
                                                           << "the far end's certificate is not one to trust";
    // The open fails on the client's own files, so the reason names the file and the error is
    // ENOENT and not a refusal by the far end.
    QTest::newRow("no certificates here") << "nothing" << true << "rfc2217+tls" << ENOENT
                                          << "nothing/client.crt cannot be read";
    QTest::newRow("a far end without TLS") << "ok" << false << "rfc2217+tls" << EPROTO << "no TLS at the far end";
    // A plain client sends Telnet options to a server that expects a TLS greeting, and the
    // connection is closed on it.
    QTest::newRow("TLS at the far end, none asked for") << "ok" << true << "rfc2217" << ECONNRESET
                                                         << "the far end closed the connection";
}

void TestRfc2217::tlsWithClientCertificates()
{
    QFETCH(QString, folder);
    QFETCH(bool, farTls);
    QFETCH(QString, scheme);
    QFETCH(int, error);
    QFETCH(QString, said);
    // The first row makes the certificates and the later rows find them. readmeLabSetup has the
    // same check, so either test can also be run alone.
    if (!QFile::exists(m_pki.filePath("server.crt")))
        QVERIFY2(Ser2net::makeLab(m_pki.path()), "the certificates could not be made");
    PtySimulator sim;
    sim.releaseDevice();
    const QString accepter = farTls ? Ser2net::tlsAccepter(m_pki.path()) : QStringLiteral("telnet(rfc2217),tcp");
    Ser2net server(sim.devicePath(), accepter, 0, {Ser2net::tlsOptions(m_pki.path())});
    QVERIFY2(server.started(), qPrintable(server.output()));
    // The client finds its certificates through this variable. It is set before the session is
    // made, and the guard below removes it for the next row even when a check fails.
    qputenv("QUARVZT_TLS_DIR", m_pki.filePath(folder).toLocal8Bit());
    const auto cleanup = qScopeGuard([] { qunsetenv("QUARVZT_TLS_DIR"); });
    const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.port());
    QString problem;
    Session s(Quarvzt::PortChoice::parse(url, &problem)->maker({})());
    s.setTimeOutMs(2000);
    const bool opened = s.open(1, 0x6E);
    if (!error) {
        QVERIFY2(opened, qPrintable(s.error()));
        // A whole exchange, not only the open: the memory's bytes at 0x10 have to come back
        // through TLS, Telnet and the serial side unchanged.
        const Outcome o = s.writeRead(0xA0, QByteArray("\x10", 1), 4);
        QCOMPARE(int(o.status), int(Outcome::Status::Ok));
        QCOMPARE(o.data.toHex(), QByteArray("10111213"));
        s.close();
        return;
    }
    QVERIFY(!opened);
    // The reason must come with the URL that was asked for, scheme included, as rfc2217 and
    // rfc2217+tls can lead to the same host and port.
    QVERIFY2(s.error().startsWith(QStringLiteral("Could not open %1: ").arg(url)) && s.error().contains(said),
             qPrintable(s.error()));
    QCOMPARE(s.openErrno(), error);
    // A plain far end passes TLS's greeting on to its serial port, as any
    // bytes that come before the Telnet options; the others hold it back.
    if (farTls)
        QVERIFY(sim.commands().empty());
}

namespace {

// The README's fenced blocks of one kind, in order.
QStringList readmeBlocks(const QString &kind)
{
    QFile file(QStringLiteral(QUARVZT_SOURCE_DIR "/README.md"));
    // An unreadable README gives no blocks, which the caller's check for two configurations then
    // reports as a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList found;
    // The lazy match ends at the first closing fence, so two blocks are not joined into one. The
    // options let ^ match at each line's start and the dot run across lines; only the text between
    // the fences is captured.
    const QRegularExpression block(QStringLiteral("^```%1\n(.*?)^```").arg(kind),
                                   QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    for (auto m = block.globalMatch(text); m.hasNext();)
        found << m.next().captured(1);
    return found;
}

} // namespace

// The README's lab, as written: each ser2net configuration it shows, with the
// simulator for /dev/ttyUSB0, loopback for the rack machine's address and
// this lab's certificates for /etc/ser2net, serves the engineer's commands
// of the README, whose output is as the README shows it.
void TestRfc2217::readmeLabSetup()
{
    const QStringList configurations = readmeBlocks(QStringLiteral("yaml"));
    // A fixed number, so that a configuration added to the README or one whose fence no longer
    // matches is noticed here and not silently left out.
    QCOMPARE(configurations.size(), 2);
    QString engineer;
    // If several blocks name rack7 the last one is used; blocks with openssl, which concern
    // certificates, are passed over.
    for (const QString &block : readmeBlocks(QStringLiteral("console")))
        if (block.contains(QLatin1String("rfc2217://rack7:")) && !block.contains(QLatin1String("openssl")))
            engineer = block;
    QVERIFY2(!engineer.isEmpty(), "the README shows no engineer's commands for rfc2217://rack7");
    if (!QFile::exists(m_pki.filePath("server.crt")))
        QVERIFY2(Ser2net::makeLab(m_pki.path()), "the certificates could not be made");

    // Taken by value, as the text is rewritten below for this run.
    for (QString yaml : configurations) {
        PtySimulator sim;
        sim.releaseDevice();
        const QRegularExpression address(QStringLiteral("192\\.0\\.2\\.10,(\\d+)"));
        // The README's own port is read before the address is replaced; it serves only to name the
        // configuration in a failure message.
        const QString readmePort = address.match(yaml).captured(1);
        QVERIFY2(!readmePort.isEmpty(), qPrintable(yaml));
        const quint16 port = freePort();
        yaml.replace(address, QStringLiteral("127.0.0.1,%1").arg(port))
                .replace(QLatin1String("/dev/ttyUSB0"), sim.devicePath())
                .replace(QLatin1String("/etc/ser2net/"), m_pki.path() + QLatin1Char('/'));
        Ser2net server(yaml.toUtf8(), port);
        QVERIFY2(server.started(), qPrintable(yaml + server.output()));
        // The configuration itself decides the scheme, so the README's commands are run once for
        // each of the two set-ups.
        const bool tls = yaml.contains(QLatin1String("ssl("));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUARVZT_TLS_DIR"), m_pki.filePath(QStringLiteral("ok")));
#ifdef QUARVZT_PYTHONPATH
        env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(QUARVZT_PYTHONPATH));
#endif
        const QString scheme = tls ? QStringLiteral("rfc2217+tls://") : QStringLiteral("rfc2217://");
        // Each "$ " command and the lines after it, up to the next.
        const QStringList lines = engineer.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Other commands in the block are skipped; only the tool and the Python lines can be
            // run against this lab.
            if (!lines[i].startsWith(QLatin1String("$ quarvzt-i2c ")) && !lines[i].startsWith(QLatin1String("$ python3 ")))
                continue;
#ifndef QUARVZT_PYTHONPATH
            if (lines[i].startsWith(QLatin1String("$ python3 ")))
                continue; // a build without the module (a sanitizer's)
#endif
            QStringList expected;
            // The expected output runs to the next "$ " line, an empty line or the end of the
            // block, whichever comes first.
            for (int j = i + 1; j < lines.size() && !lines[j].startsWith(QLatin1String("$ ")) && !lines[j].isEmpty(); ++j)
                expected << lines[j];
            QString command = lines[i].mid(2);
            command.replace(QStringLiteral("rfc2217://rack7:7201"), scheme + QStringLiteral("127.0.0.1:%1").arg(port));
            if (command.startsWith(QLatin1String("quarvzt-i2c ")))
                command.replace(0, int(qstrlen("quarvzt-i2c")), QStringLiteral(QUARVZT_I2C));
            else
                command.replace(0, int(qstrlen("python3")), QStringLiteral("/usr/bin/python3"));
            QProcess p;
            p.setProcessEnvironment(env);
            // Run by a shell, so that quotes in the README's commands are read as they would be at
            // an engineer's prompt.
            p.start(QStringLiteral("/bin/sh"), {"-c", command});
            QVERIFY2(p.waitForFinished(20000), qPrintable(command + " did not end within 20 s"));
            const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            // The output was trimmed and the README's lines are joined without a final newline, so
            // the two match exactly or the test fails; the message shows both.
            QVERIFY2(p.exitCode() == 0 && out == expected.join(QLatin1Char('\n')),
                     qPrintable(QStringLiteral("%1 (the README's port %2): exit %3, printed \"%4\", README \"%5\"; %6")
                                        .arg(command, readmePort)
                                        .arg(p.exitCode())
                                        .arg(out, expected.join(QLatin1Char('\n')),
                                             QString::fromUtf8(p.readAllStandardError()))));
        }
        // The commands must really have reached this simulator. The check also fails when the loop
        // found no command to run.
        QVERIFY(sim.commandCount() > 0);
    }
}

QTEST_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
