// quarvzt-i2c as a script runs it: a process with arguments, its output and
// its exit code. Against the simulated bus inside the tool (--port sim), and
// against the simulator on a pseudo-terminal, where what reached the adapter
// can be seen and the bus keeps its state from one run to the next.
#include "PtySimulator.h"
#include "platform/SerialCommControl.h"
#include "support/PortSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &args, int timeoutMs = 20000, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(QStringLiteral(QUARVZT_I2C), args);
    if (!p.waitForStarted(5000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return {-2, p.readAllStandardOutput(), p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, p.readAllStandardOutput(), p.readAllStandardError()};
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {}; // a line that is not one object fails the caller's check
        objects << doc.object();
    }
    return objects;
}

QByteArray bytesOf(const QJsonArray &array)
{
    QByteArray b;
    for (const QJsonValue &v : array)
        b += char(v.toInt());
    return b;
}

// The simulator on a pseudo-terminal, the device side left to the tool.
struct PtyBus
{
    PtyBus() { sim.releaseDevice(); }
    QStringList args(const QStringList &rest) const { return QStringList{"--port", sim.devicePath()} + rest; }
    PtySimulator sim;
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void detectFindsTheSimulatedDevices();
    void eepromRoundTripAndVerify();
    void expanderKeepsWhatSetWrote();
    void transferIsOneTransmitThenReceive();
    void busyAndArbitrationLossAfterRetries_data();
    void busyAndArbitrationLossAfterRetries();
    void malformedAnswersFailTheRead_data();
    void malformedAnswersFailTheRead();
    void monitorShowsTheOtherMasterAndAnswersIt();
    void jsonFieldsAsDocumented();
    void csvHasOneHeaderAndARowEach();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void portHeldByAnotherProgram();
    void lineSettingsNeverEcho_data();
    void lineSettingsNeverEcho();
    void portLostMidRun();
    void interruptFinishesThePage();
    void signalEndsEveryWait_data();
    void signalEndsEveryWait();
    void helpForEachCommand_data();
    void helpForEachCommand();
};

void TestCli::detectFindsTheSimulatedDevices()
{
    const Run r = runTool({"--port", "sim", "detect", "-y"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("20: -- -- -- -- -- -- -- 27 --"), r.out.constData());
    QVERIFY2(r.out.contains("50: 50 --"), r.out.constData());
    QList<QByteArray> found;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.startsWith("found "))
            found << line;
    }
    QCOMPARE(found, (QList<QByteArray>{"found 0x27 (8-bit 0x4E)", "found 0x50 (8-bit 0xA0)"}));

    // Each probe is one read of one byte; the own address is left out.
    const Run json = runTool({"--port", "sim", "--json", "detect", "-y"});
    QCOMPARE(json.exitCode, 0);
    const QList<QJsonObject> probes = jsonLines(json.out);
    QCOMPARE(probes.size(), 0x77 - 0x03 + 1 - 1);
    QStringList present;
    for (const QJsonObject &p : probes) {
        QCOMPARE(p.value("op").toString(), QStringLiteral("read"));
        QVERIFY(p.value("address").toString() != QLatin1String("0x37"));
        if (p.value("outcome").toString() == QLatin1String("ok"))
            present << p.value("address").toString();
    }
    QCOMPARE(present, (QStringList{"0x27", "0x50"}));

    // Without -y it asks, and an answer of no probes nothing.
    const Run refused = runTool({"--port", "sim", "detect"}, 5000, "n\n");
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("Continue? [Y/n]"));
    QVERIFY(refused.out.isEmpty());
}

void TestCli::eepromRoundTripAndVerify()
{
    PtyBus bus;
    QTemporaryDir dir;
    const QString image = dir.filePath("image.bin");
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char((i * 37 + 11) & 0xff);
    QFile f(image);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    const Run write = runTool(bus.args({"eeprom", "write", "0x50", image, "--page", "16", "--write-wait", "1"}));
    QCOMPARE(write.exitCode, 0);
    QCOMPARE(write.out, QByteArray("wrote 256 bytes in 16 pages\n"));
    // One write a page: its offset, then its sixteen bytes.
    int pages = 0;
    for (const auto &c : bus.sim.commands()) {
        if (c.text.startsWith("/T")) {
            QCOMPARE(c.text.size(), 2 + 17 * 3 + 1);
            ++pages;
        }
    }
    QCOMPARE(pages, 16);

    const QString back = dir.filePath("back.bin");
    QCOMPARE(runTool(bus.args({"eeprom", "read", "0x50", back})).exitCode, 0);
    QFile b(back);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), bytes);

    const Run same = runTool(bus.args({"eeprom", "verify", "0x50", image}));
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out, QByteArray("identical: 256 bytes\n"));

    bytes[0x9c] = char(bytes[0x9c] ^ 0x40);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const Run changed = runTool(bus.args({"eeprom", "verify", "0x50", image}));
    QCOMPARE(changed.exitCode, 1);
    QVERIFY2(changed.err.contains("first difference at 0x9c"), changed.err.constData());
    QVERIFY2(changed.err.contains("(1 byte differs)"), changed.err.constData());
}

void TestCli::expanderKeepsWhatSetWrote()
{
    PtyBus bus;
    QCOMPARE(runTool(bus.args({"set", "0x27", "0xa5"})).exitCode, 0);
    const Run get = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(get.out, QByteArray("0xA5\n"));
    // The adapter's 8-bit form reaches the same device.
    const Run eight = runTool(bus.args({"-8", "get", "0x4E"}));
    QCOMPARE(eight.out, QByteArray("0xA5\n"));
}

void TestCli::transferIsOneTransmitThenReceive()
{
    PtyBus bus;
    const Run r = runTool(bus.args({"transfer", "w1@0x50", "0x10", "r4", "w2@0x27", "~01~02"}));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("0x10 0x11 0x12 0x13\n"));
    std::vector<QByteArray> master;
    for (const auto &c : bus.sim.commands()) {
        if (c.text.startsWith("/D") || c.text.startsWith("/T") || c.text.startsWith("/*T") || c.text.startsWith("/R"))
            master.push_back(c.text);
    }
    QCOMPARE(master, (std::vector<QByteArray>{"/DA0\r", "/*T~10\r", "/R4\r", "/D4E\r", "/T~01~02\r"}));
}

void TestCli::busyAndArbitrationLossAfterRetries_data()
{
    // Every master operation meets busy and arbitration loss in turn, busy first.
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("busy last") << 2 << "busy";
    QTest::newRow("arbitration loss last") << 3 << "arbitration-loss";
}

void TestCli::busyAndArbitrationLossAfterRetries()
{
    QFETCH(int, retries);
    QFETCH(QString, outcome);
    PtyBus bus;
    bus.sim.configure([&](AdapterModel &m) { m.contentionEvery = 1; });
    const Run r = runTool(bus.args({"--json", "--retries", QString::number(retries), "get", "0x27"}));
    QCOMPARE(r.exitCode, 4);
    const QList<QJsonObject> ops = jsonLines(r.out);
    QCOMPARE(ops.size(), 1);
    QCOMPARE(ops[0].value("outcome").toString(), outcome);
    QCOMPARE(ops[0].value("retries").toInt(), retries);
    QVERIFY2(r.err.contains(QStringLiteral("after %1 retries").arg(retries).toLatin1()), r.err.constData());
    // The operation and its two retries, each a wait apart.
    const std::vector<int64_t> starts = [&] {
        std::vector<int64_t> t;
        for (const auto &c : bus.sim.commands())
            if (c.text.startsWith("/R"))
                t.push_back(c.firstByteNs);
        return t;
    }();
    QCOMPARE(starts.size(), size_t(retries + 1));
    for (size_t i = 1; i < starts.size(); ++i)
        QVERIFY2(starts[i] - starts[i - 1] >= 500'000'000, "a retry came before its 500 ms wait");

    // Within the retries the operation succeeds.
    PtyBus second;
    second.sim.configure([](AdapterModel &m) { m.scriptedAnswers = {"/OCC", "/I81", "/I83"}; });
    const Run ok = runTool(second.args({"--json", "get", "0x27"}));
    QCOMPARE(ok.exitCode, 0);
    QCOMPARE(jsonLines(ok.out).value(0).value("retries").toInt(), 2);
}

void TestCli::malformedAnswersFailTheRead_data()
{
    QTest::addColumn<QByteArray>("answer"); // to a read of one byte
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("no byte") << QByteArray("/MRC") << QByteArray("wrong length (0 bytes came of the 1 asked for: /MRC)");
    QTest::newRow("two bytes") << QByteArray("/MRC~5A~5B") << QByteArray("wrong length (2 bytes came of the 1 asked for: /MRC~5A~5B)");
    QTest::newRow("a sign") << QByteArray("/MRC~-1") << QByteArray("refused (/MRC~-1)");
    QTest::newRow("a plus") << QByteArray("/MRC~+F") << QByteArray("refused (/MRC~+F)");
    QTest::newRow("a blank") << QByteArray("/MRC~ 5") << QByteArray("refused (/MRC~ 5)");
    QTest::newRow("a NUL, escaped") << QByteArray("/MR\0C~5A", 8) << QByteArray("refused (/MR\\x00C~5A)");
}

void TestCli::malformedAnswersFailTheRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, said);
    PtyBus bus;
    bus.sim.configure([&](AdapterModel &m) { m.scriptedAnswers = {"/OCC", answer}; });
    const Run r = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(r.exitCode, 5);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains(said), r.err.constData());
}

void TestCli::monitorShowsTheOtherMasterAndAnswersIt()
{
    PtyBus bus;
    bus.sim.setBusEvents(60);
    const Run r = runTool(bus.args({"--json", "monitor", "--count", "6", "--slave-data", "~0A~0B"}));
    QCOMPARE(r.exitCode, 0);
    QStringList kinds;
    QByteArray received;
    QByteArray answered;
    for (const QJsonObject &e : jsonLines(r.out)) {
        QCOMPARE(e.value("type").toString(), QStringLiteral("event"));
        kinds << e.value("event").toString();
        if (e.value("event") == QLatin1String("slave-receive"))
            received = bytesOf(e.value("data").toArray());
        if (e.value("event") == QLatin1String("slave-transmit-request"))
            answered = bytesOf(e.value("data").toArray());
    }
    QVERIFY2(kinds.contains("slave-receive") && kinds.contains("general-call") && kinds.contains("slave-transmit-request"),
             qPrintable(kinds.join(' ')));
    QCOMPARE(received, QByteArray("\x12\x34\x56"));
    QCOMPARE(answered, QByteArray("\x0a\x0b"));
    std::vector<QByteArray> sentToAdapter;
    bus.sim.configure([&](AdapterModel &m) { sentToAdapter = m.slaveTxAnswers; });
    QVERIFY(!sentToAdapter.empty());
    QCOMPARE(sentToAdapter.front(), QByteArray("~0A~0B"));
}

void TestCli::jsonFieldsAsDocumented()
{
    const Run r = runTool({"--port", "sim", "--json", "transfer", "w2@0x27", "1", "2", "r1@0x30"});
    QCOMPARE(r.exitCode, 3);
    const QList<QJsonObject> ops = jsonLines(r.out);
    QCOMPARE(ops.size(), 2);
    const QStringList fields{"address", "address8", "detail", "duration_ms", "op", "outcome", "read", "retries", "time", "type", "wrote"};
    for (const QJsonObject &o : ops) {
        QStringList keys = o.keys();
        keys.sort();
        QCOMPARE(keys, fields);
        QCOMPARE(o.value("type").toString(), QStringLiteral("operation"));
        QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(o.value("duration_ms").toDouble() >= 0);
    }
    QCOMPARE(ops[0].value("op").toString(), QStringLiteral("write"));
    QCOMPARE(ops[0].value("address").toString(), QStringLiteral("0x27"));
    QCOMPARE(ops[0].value("address8").toString(), QStringLiteral("0x4E"));
    QCOMPARE(bytesOf(ops[0].value("wrote").toArray()), QByteArray("\x01\x02"));
    QCOMPARE(ops[0].value("outcome").toString(), QStringLiteral("ok"));
    QCOMPARE(ops[1].value("op").toString(), QStringLiteral("read"));
    QCOMPARE(ops[1].value("outcome").toString(), QStringLiteral("not-acknowledged"));
    QCOMPARE(ops[1].value("detail").toString(), QStringLiteral("/SNA"));
}

void TestCli::csvHasOneHeaderAndARowEach()
{
    const Run r = runTool({"--port", "sim", "--csv", "repeat", "get", "0x50", "0", "2", "--count", "3", "--period", "1"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 1 + 3 + 1);
    QCOMPARE(lines[0], QByteArray("time,type,name,address,address8,wrote,read,outcome,retries,duration_ms,detail"));
    for (int i = 1; i <= 3; ++i) {
        QVERIFY2(lines[i].contains(",operation,write-read,0x50,0xA0,0x00,0x00 0x01,ok,0,"), lines[i].constData());
        QCOMPARE(lines[i].count(','), 10);
    }
    QVERIFY(lines[4].contains(",summary,"));
    QVERIFY(lines[4].contains("3 operations: 3 ok"));
}

void TestCli::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("7-bit address too large") << QStringList{"get", "0x80"} << "\"0x80\" is not a 7-bit address" << 2;
    QTest::newRow("address not a number") << QStringList{"get", "zz"} << "\"zz\" is not a 7-bit address" << 2;
    QTest::newRow("odd 8-bit address") << QStringList{"-8", "get", "0x4F"} << "not an address in the adapter's 8-bit form" << 2;
    QTest::newRow("byte too large") << QStringList{"set", "0x27", "0x100"} << "\"0x100\" is not a byte" << 2;
    QTest::newRow("console data cut short") << QStringList{"set", "0x27", "~01~0"} << "not data in the form ~00~01~02" << 2;
    QTest::newRow("more than one write takes") << QStringList{"set", "0x27", QString("~00").repeated(100)} << "100 bytes; one write takes at most 99" << 2;
    QTest::newRow("count beyond a read") << QStringList{"get", "0x27", "0", "101"} << "\"101\" is not a count of bytes (0 to 100)" << 2;
    QTest::newRow("unknown option") << QStringList{"--fast", "get", "0x27"} << "unknown option --fast" << 2;
    QTest::newRow("unknown command") << QStringList{"scan"} << "no command scan" << 2;
    QTest::newRow("own address 0") << QStringList{"--own", "0", "get", "0x27"} << "may not be 0" << 2;
    QTest::newRow("EEPROM file of the wrong size") << QStringList{"eeprom", "write", "0x50", "@small"} << "is 100 bytes; the memory holds 256 (--size)" << 2;
    QTest::newRow("duration not a number") << QStringList{"monitor", "--duration", "nan"} << "\"nan\" is not a duration in seconds" << 2;
    QTest::newRow("duration without end") << QStringList{"monitor", "--duration", "inf"} << "\"inf\" is not a duration in seconds" << 2;
    QTest::newRow("duration beyond a year") << QStringList{"monitor", "--duration", "1e300"} << "\"1e300\" is not a duration in seconds" << 2;
    QTest::newRow("time-out 0") << QStringList{"--timeout", "0", "get", "0x27"} << "a time-out in ms" << 2;
    QTest::newRow("EEPROM file missing") << QStringList{"eeprom", "verify", "0x50", "@missing"} << "cannot read" << 2;
}

void TestCli::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(int, exitCode);
    PtyBus bus;
    QTemporaryDir dir;
    QFile small(dir.filePath("small.bin"));
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(100, '\0'));
    small.close();
    for (QString &a : args) {
        if (a == QLatin1String("@small"))
            a = small.fileName();
        else if (a == QLatin1String("@missing"))
            a = dir.filePath("missing.bin");
    }
    const Run r = runTool(bus.args(args));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1); // one line
    QVERIFY(r.out.isEmpty());
    QTest::qWait(50);
    QCOMPARE(bus.sim.commandCount(), size_t(0));
}

void TestCli::portHeldByAnotherProgram()
{
    PtyBus bus;
    SerialCommControl holder(at(bus.sim.devicePath()));
    configureAsConsole(holder);
    QVERIFY(holder.setPortOpen(true));
    const Run r = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(r.exitCode, 6);
    const QByteArray expected = QStringLiteral("the port is in use by another program (tst_cli, process %1)")
                                        .arg(QCoreApplication::applicationPid())
                                        .toUtf8();
    QVERIFY2(r.err.contains(expected), r.err.constData());
    QCOMPARE(bus.sim.commandCount(), size_t(0));

    const Run missing = runTool({"--port", "/dev/quarvzt-no-such-port", "get", "0x27"});
    QCOMPARE(missing.exitCode, 6);
    QVERIFY2(missing.err.contains("the device does not exist"), missing.err.constData());
}

// What the tool does to the device, as the kernel sees it (strace): a free
// port is made raw before anything else happens on it and never echoes
// again, also when its settings are put back at the end; a port that another
// program has open is looked at before it is opened, and left untouched.
void TestCli::lineSettingsNeverEcho_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("a free port") << false;
    QTest::newRow("a port another program has open") << true;
}

void TestCli::lineSettingsNeverEcho()
{
    QFETCH(bool, held);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed (test.sh installs it)");
    PtyBus bus;
    const QString device = bus.sim.devicePath();
    // The device as the machine starts it: echo, canonical input, CR to NL.
    {
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios t{};
        QVERIFY(::tcgetattr(fd, &t) == 0);
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ECHO | ICANON | ISIG;
        QVERIFY(::tcsetattr(fd, TCSANOW, &t) == 0);
        ::close(fd);
    }
    QProcess holder;
    if (held) {
        holder.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                     QStringLiteral("import os, sys, time\nfd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                    "print('held', flush=True)\ntime.sleep(30)\n"), device});
        QVERIFY(holder.waitForReadyRead(5000));
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("strace.log"));
    QProcess p;
    // LeakSanitizer cannot run under a tracer (in a sanitizer's build).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(strace, QStringList{"-f", "-e", "trace=openat,ioctl,close,flock", "-o", log, QStringLiteral(QUARVZT_I2C)}
                            + bus.args({"get", "0x27"}));
    QVERIFY(p.waitForFinished(20000));
    if (held) {
        holder.kill();
        holder.waitForFinished(2000);
    }
    QVERIFY2(p.exitCode() == (held ? 6 : 0), p.readAllStandardError().constData());
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> calls = f.readAll().split('\n');
    // Each call as "<pid> name(args) = result"; the device's descriptor once opened.
    const QByteArray opening = "openat(AT_FDCWD, \"" + QFile::encodeName(device) + "\"";
    QByteArray fd;
    int openedAt = -1;
    int firstSet = -1;
    int lastScanAt = -1;
    for (int i = 0; i < calls.size(); ++i) {
        const QByteArray &c = calls[i];
        if (c.contains("\"/proc/") && c.contains("/fd\""))
            lastScanAt = i;
        if (fd.isEmpty() && c.contains(opening) && c.contains(" = ") && !c.endsWith(" = -1")) {
            fd = c.mid(c.lastIndexOf(" = ") + 3).trimmed();
            if (fd.startsWith('-'))
                fd.clear();
            else
                openedAt = i;
            continue;
        }
        if (fd.isEmpty())
            continue;
        const bool onDevice = c.contains("(" + fd + ",") || c.contains("(" + fd + ")");
        if (c.contains("TCSETS") && onDevice) {
            const int from = c.indexOf("c_lflag=");
            const QByteArray lflag = c.mid(from + 8, c.indexOf(',', from) - from - 8);
            const QList<QByteArray> flags = lflag.split('|');
            QVERIFY2(!flags.contains("ECHO") && !flags.contains("ECHONL"), c.constData());
            if (firstSet < 0)
                firstSet = i;
        } else if (firstSet < 0 && openedAt >= 0) {
            // Before the line is raw: only its locks taken and its settings read, nothing else done anywhere.
            QVERIFY2(onDevice && (c.contains("TCGETS") || c.contains("flock(")), (QByteArray("before the line was raw: ") + c).constData());
        }
        if (c.contains("close(" + fd + ")"))
            fd.clear();
    }
    if (held) {
        QCOMPARE(firstSet, -1);
        QVERIFY2(lastScanAt >= 0 && (openedAt < 0 || lastScanAt < openedAt), "the holders were not looked for before the open");
    } else {
        QVERIFY2(openedAt >= 0 && firstSet > openedAt, "the device was not opened and set");
    }
}

void TestCli::portLostMidRun()
{
    PtyBus bus;
    QProcess p;
    p.start(QStringLiteral(QUARVZT_I2C), bus.args({"repeat", "get", "0x27", "--count", "0", "--period", "20"}));
    QVERIFY(p.waitForStarted(5000));
    QVERIFY2(bus.sim.waitForCommands(20, 5000), "the repeat did not get going");
    bus.sim.closeDevice(); // the cable is pulled
    QVERIFY2(p.waitForFinished(5000), "the tool went on after its port was lost");
    QCOMPARE(p.exitCode(), 6);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("port lost") && err.contains("went away"), err.constData());
    // The summary says what was done before.
    const QByteArray summary = p.readAllStandardOutput();
    QVERIFY2(summary.contains(" ok, 1 port-lost; "), summary.constData());
}

void TestCli::interruptFinishesThePage()
{
    PtyBus bus;
    bus.sim.setPacing(true);
    QTemporaryDir dir;
    QFile image(dir.filePath("image.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(256, '\x5a'));
    image.close();
    QProcess p;
    p.start(QStringLiteral(QUARVZT_I2C), bus.args({"eeprom", "write", "0x50", image.fileName(), "--write-wait", "20"}));
    QVERIFY(p.waitForStarted(5000));
    QVERIFY2(bus.sim.waitForCommands(12, 5000), "the write did not get going");
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY2(p.waitForFinished(5000), "Ctrl+C did not end the write");
    QCOMPARE(p.exitCode(), 130);
    const QByteArray err = p.readAllStandardError();
    const QRegularExpression how(QStringLiteral("interrupted after (\\d+) of 256 bytes \\((\\d+) of 32 pages\\)"
                                                "(; the (\\d+) bytes after them were sent, and may have been written)?; "
                                                "the rest was not written"));
    const QRegularExpressionMatch m = how.match(QString::fromUtf8(err));
    QVERIFY2(m.hasMatch(), err.constData());
    const int written = m.captured(1).toInt();
    const int unsure = m.captured(4).toInt();
    QCOMPARE(written, m.captured(2).toInt() * 8);
    QVERIFY(written > 0 && written < 256);
    QVERIFY(unsure == 0 || unsure == 8);
    // Every page it counts is whole in the memory, the one it was unsure of
    // whole or untouched, and nothing after them.
    std::array<unsigned char, 256> cells{};
    bus.sim.configure([&](AdapterModel &model) { cells = static_cast<Eeprom &>(*model.devices.at(0xA0)).cells; });
    const bool unsureWritten = unsure > 0 && cells[size_t(written)] == 0x5a;
    for (int i = 0; i < 256; ++i)
        QCOMPARE(int(cells[size_t(i)]), i < written + (unsureWritten ? unsure : 0) ? 0x5a : i);
}

// Ctrl+C or SIGTERM in each kind of wait: the tool stops at once, closes the
// link it had opened, says so and exits 130.
void TestCli::signalEndsEveryWait_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QByteArray>>("answers"); // scripted, in order; empty for silence
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("commandsBefore"); // the signal comes once the adapter has these
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("closeArrives"); // the link was open and the line free
    const QStringList silentRead{"--timeout", "20000", "get", "0x27"};
    QTest::newRow("waiting for an answer") << silentRead << QList<QByteArray>{"/OCC", ""} << false << 7 << SIGINT << true;
    QTest::newRow("SIGTERM waiting for an answer") << silentRead << QList<QByteArray>{"/OCC", ""} << false << 7 << SIGTERM << true;
    // The adapter holds the line (XOFF) once the link is open: the read waits unsent.
    QTest::newRow("a held line") << silentRead << QList<QByteArray>{"/OCC\r\x13"} << false << 5 << SIGINT << false;
    QTest::newRow("waiting for the link") << silentRead << QList<QByteArray>{""} << false << 5 << SIGINT << false;
    QTest::newRow("a long memory read")
            << QStringList{"eeprom", "read", "0x50", "@out", "--size", "65536"} << QList<QByteArray>{} << true << 12 << SIGINT << true;
    QStringList transfer{"transfer"};
    for (int i = 0; i < 2000; ++i)
        transfer << "w1@0x27" << "0x5a";
    QTest::newRow("a transfer of 2000 messages") << transfer << QList<QByteArray>{} << true << 12 << SIGINT << true;
    QTest::newRow("monitoring") << QStringList{"monitor"} << QList<QByteArray>{} << false << 5 << SIGINT << true;
}

void TestCli::signalEndsEveryWait()
{
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, paced);
    QFETCH(int, commandsBefore);
    QFETCH(int, signal);
    QFETCH(bool, closeArrives);
    PtyBus bus;
    bus.sim.setPacing(paced);
    bus.sim.configure([&](AdapterModel &m) { m.scriptedAnswers.assign(answers.cbegin(), answers.cend()); });
    QTemporaryDir dir;
    args.replaceInStrings(QStringLiteral("@out"), dir.filePath(QStringLiteral("out.bin")));
    QProcess p;
    p.start(QStringLiteral(QUARVZT_I2C), bus.args(args));
    QVERIFY(p.waitForStarted(5000));
    QVERIFY2(bus.sim.waitForCommands(size_t(commandsBefore), 10000), "the tool did not get to its wait");
    QTest::qWait(50);
    const size_t before = bus.sim.commandCount();
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), signal);
    QVERIFY2(p.waitForFinished(10000), "the signal did not end the tool within 10 s");
    const qint64 tookMs = clock.elapsed();
    qInfo("ended %lld ms after the signal", tookMs);
    QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("the tool took %1 ms to end").arg(tookMs)));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("interrupted"), err.constData());
    // The link is closed last, when it was open; after the signal nothing
    // else is sent but the operation on its way (its three commands at most).
    QTest::qWait(50);
    const auto commands = bus.sim.commands();
    QVERIFY(!commands.empty());
    QCOMPARE(commands.back().text == "/C\r", closeArrives);
    QVERIFY2(commands.size() - before <= (closeArrives ? 4u : 0u), qPrintable(QString::number(commands.size() - before)));
}

void TestCli::helpForEachCommand_data()
{
    QTest::addColumn<QString>("command");
    for (const char *c : {"detect", "get", "set", "transfer", "dump", "eeprom", "monitor", "repeat"})
        QTest::newRow(c) << c;
}

void TestCli::helpForEachCommand()
{
    QFETCH(QString, command);
    const Run r = runTool({command, "--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("usage: quarvzt-i2c %1").arg(command).toUtf8()), r.out.constData());
    const Run all = runTool({"--help"});
    QCOMPARE(all.exitCode, 0);
    QVERIFY(all.out.contains(QStringLiteral("  %1").arg(command).toUtf8()));
    for (const char *code : {"  0    success", "  2    usage error", "  3    not acknowledged", "  4    busy or arbitration loss",
                             "  5    bus error", "  6    port error"})
        QVERIFY2(all.out.contains(code), code);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
