// quarvzt-i2c as a script runs it: a process with arguments, its output and
// its exit code. Against the simulated bus inside the tool (--port sim), and
// against the simulator on a pseudo-terminal, where what reached the adapter
// can be seen and the bus keeps its state from one run to the next.
#include "Programs.h"
#include "PtySimulator.h"
#include "adapter/Bus.h"
#include "platform/SerialCommControl.h"
#include "support/PortSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include "platform/SerialPortMap.h"

#include <QtTest>

#include <csignal>
#include <functional>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What one run of the tool left behind. A negative exitCode is a marker from runTool that no test
// expects: -1 when the process did not start, -2 when it was killed after the time-out, -3 when it
// ended by a crash.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool to its end and blocks meanwhile: start, write the input, end the input, wait,
// collect both outputs. Simulators in this process must therefore be served without the caller's
// help. A run that goes wrong comes back as a negative exit code, so the caller's comparison of
// exit codes reports it.
Run runTool(const QStringList &args, int timeoutMs = 20000, const QByteArray &input = QByteArray(),
            const std::function<void(QProcess &)> &setup = {})
{
    QProcess p;
    // Before the start, because QProcess applies a child modifier or an output file only when it
    // launches the process.
    if (setup)
        setup(p);
    p.start(QStringLiteral(QUARVZT_I2C), args);
    if (!p.waitForStarted(5000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    // Ends the tool's standard input after the bytes written above. Without it a command that
    // reads its input to the end, or detect waiting for its answer, would sit there until the
    // time-out. With an empty input the tool meets the end of file at once.
    p.closeWriteChannel();
    // What the tool had written before it was killed is still returned, so that a failed check can
    // show how far it got.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return {-2, p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // QProcess gives a meaningful exit code only for a normal exit, so a crash is turned into -3
    // instead.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, p.readAllStandardOutput(), p.readAllStandardError()};
}

// Parses output that has one JSON object to a line. One bad line empties the whole result, so
// callers compare the number of objects before or while they look into them; a loop over the
// result alone would pass with nothing checked.
QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        // The output ends with a line end, so splitting it leaves an empty last piece, which is no
        // object and must not count as a bad line.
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

// Turns a JSON array of numbers into the bytes they stand for: [18, 52, 86] becomes 12 34 56 in
// hex. An element that is not a number counts as 0.
QByteArray bytesOf(const QJsonArray &array)
{
    QByteArray b;
    for (const QJsonValue &v : array)
        b += char(v.toInt());
    return b;
}

// Python's own json and csv modules read the text the tool wrote: prints
// each JSON line's detail, then each CSV row's number of fields and detail.
QByteArray readByPython(const QByteArray &json, const QByteArray &csv)
{
    QTemporaryDir dir;
    QFile j(dir.filePath("out.json"));
    QFile c(dir.filePath("out.csv"));
    if (!j.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly))
        return {};
    j.write(json);
    c.write(csv);
    // Both files are closed before Python starts, so that nothing is left in QFile's buffers when
    // it reads them.
    j.close();
    c.close();
    QProcess p;
    // The newline='' hands the line ends to the csv module unchanged, as that module asks for, so
    // a carriage return in the tool's output is judged by the CSV reader and not altered on the
    // way.
    p.start(QStringLiteral("python3"),
            {"-c",
             "import csv, json, sys\n"
             "for line in open(sys.argv[1], encoding='utf-8'):\n"
             "    print('json', json.loads(line)['detail'])\n"
             "for row in csv.reader(open(sys.argv[2], encoding='utf-8', newline='')):\n"
             "    print('csv', len(row), row[-1])\n",
             j.fileName(), c.fileName()});
    // Also taken when python3 is not installed, since waiting for a process that never started
    // fails. The text returned cannot equal the expected lines, so the caller's comparison fails
    // and shows it.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return "python3 failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

// The file names in a folder, as the bytes they are.
QList<QByteArray> namesIn(const QString &folder)
{
    // readdir gives names undecoded, so bytes that are not valid UTF-8 come through as they are.
    // The order is whatever the file system gives, so callers sort before comparing. A folder that
    // cannot be opened gives an empty list.
    QList<QByteArray> names;
    DIR *d = opendir(QFile::encodeName(folder).constData());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    }
    if (d)
        closedir(d);
    return names;
}

// A child's standard output closed, or on a full device, or with little room
// for a file.
void closeStandardOutput(QProcess &p)
{
    // The modifier runs in the child after the fork and before the tool is loaded, so descriptor 1
    // is closed for the tool alone. Its writes to standard output then fail with EBADF, "Bad file
    // descriptor".
    p.setChildProcessModifier([] { ::close(1); });
}
void fullStandardOutput(QProcess &p)
{
    // On Linux /dev/full accepts being opened, but each write to it fails with ENOSPC, which is
    // what a full disk gives.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
}
void smallFiles(QProcess &p)
{
    // Both the size limit and the ignored signal are kept when the child loads the tool. A write
    // that crosses 100 bytes is cut short there, and the next one fails; without the ignored
    // SIGXFSZ the tool would be killed and could not report anything.
    p.setChildProcessModifier([] {
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN); // a write beyond it fails with EFBIG
    });
}

// Reads a whole file. A file that cannot be opened gives the same empty result as an empty one, so
// callers compare with content that is not empty or check for emptiness themselves.
QByteArray textOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The simulator on a pseudo-terminal, the device side left to the tool.
struct PtyBus
{
    PtyBus() { sim.releaseDevice(); }
    // Puts the port in front of the command, so args({"get", "0x27"}) gives --port, the device
    // path, get, 0x27. Options of a test may stand before or after the command in rest.
    QStringList args(const QStringList &rest) const { return QStringList{"--port", sim.devicePath()} + rest; }
    PtySimulator sim;
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot of the same name without the ending then runs once for each row, reading its columns by
// QFETCH. The class has no fields: a test makes the simulator and the files it needs, so it can
// also be run by itself.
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
#ifdef Q_OS_LINUX
    void serveWithoutCuseSendsNothing();
#endif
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
    void detectAsksFirst_data();
    void detectAsksFirst();
    void exitCodeForEachOutcome_data();
    void exitCodeForEachOutcome();
    void machineOutputSurvivesHostileText();
    void outputThatFailsIsAFailure_data();
    void outputThatFailsIsAFailure();
    void imageFilesAreRegularOrStandard_data();
    void imageFilesAreRegularOrStandard();
    void imageThroughStandardInputAndOutput();
    void fileNamesAreBytes();
    void shortMemoryReadWritesNothing();
    void everyCommandClosesTheLink_data();
    void everyCommandClosesTheLink();
    void dumpShowsTheMemory_data();
    void dumpShowsTheMemory();
    void repeatSummaryInJson();
    void batchRunsInOneSession_data();
    void batchRunsInOneSession();
    void versionAsI2cToolsGiveIt();
    void helpManualAndReadmeAgree();
    void portsListedByNumber();
};

// Runs detect twice, first for the table and the list that people read, then as JSON, and expects
// the same four devices from both.
void TestCli::detectFindsTheSimulatedDevices()
{
    const Run r = runTool({"--port", "sim", "detect", "-y"});
    QCOMPARE(r.exitCode, 0);
    // The row holds 0x20 to 0x2f: seven places without an answer for 0x20 to 0x26, then 27, then
    // 0x28 without one.
    QVERIFY2(r.out.contains("20: -- -- -- -- -- -- -- 27 --"), r.out.constData());
    QVERIFY2(r.out.contains("50: 50 --"), r.out.constData());
    QList<QByteArray> found;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.startsWith("found "))
            found << line;
    }
    // The 8-bit form is the 7-bit address shifted left by one bit, as 0x27 * 2 = 0x4e. The whole
    // list is compared, so a device too many fails as much as one missing.
    QCOMPARE(found, (QList<QByteArray>{"found 0x27 (8-bit 0x4e)", "found 0x3c (8-bit 0x78)", "found 0x50 (8-bit 0xa0)",
                                       "found 0x76 (8-bit 0xec)"}));

    // Each probe is one read of one byte; the own address is left out.
    const Run json = runTool({"--port", "sim", "--json", "detect", "-y"});
    QCOMPARE(json.exitCode, 0);
    const QList<QJsonObject> probes = jsonLines(json.out);
    // The scan goes from 0x03 to 0x77, both included, which is 117 addresses; less the tool's own
    // address that makes 116 probes. The count also catches an empty result from jsonLines.
    QCOMPARE(probes.size(), 0x77 - 0x03 + 1 - 1);
    QStringList present;
    for (const QJsonObject &p : probes) {
        QCOMPARE(p.value("op").toString(), QStringLiteral("read"));
        // 0x37 is the own address that the count above leaves out.
        QVERIFY(p.value("address").toString() != QLatin1String("0x37"));
        if (p.value("outcome").toString() == QLatin1String("ok"))
            present << p.value("address").toString();
    }
    QCOMPARE(present, (QStringList{"0x27", "0x3c", "0x50", "0x76"}));
}

// Writes a memory, reads it back and verifies it, each in its own process. The content survives
// between the runs because the simulator lives in this test's process, not in the tool.
void TestCli::eepromRoundTripAndVerify()
{
    PtyBus bus;
    QTemporaryDir dir;
    const QString image = dir.filePath("image.bin");
    QByteArray bytes(256, '\0');
    // 37 is odd, so i * 37 + 11 modulo 256 takes each byte value exactly once: 0x0b, 0x30, 0x55
    // and so on. A page written to the wrong place, or a byte shifted by one, therefore cannot go
    // unnoticed in the comparison.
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
            // The command is "/T", then 17 bytes of three characters each ("~" and two hex
            // digits), then the carriage return: 2 + 51 + 1 = 54 characters. The 17 bytes are one
            // offset and a page of 16.
            QCOMPARE(c.text.size(), 2 + 17 * 3 + 1);
            ++pages;
        }
    }
    // 256 bytes in pages of 16. The count is needed because the size check above would pass if no
    // write had been seen.
    QCOMPARE(pages, 16);

    const QString back = dir.filePath("back.bin");
    QCOMPARE(runTool(bus.args({"eeprom", "read", "0x50", back})).exitCode, 0);
    QFile b(back);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), bytes);

    const Run same = runTool(bus.args({"eeprom", "verify", "0x50", image}));
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out, QByteArray("identical: 256 bytes\n"));

    // Flips a single bit, so exactly one byte differs, at an offset that is neither the start nor
    // the end of a page. Opening the file for writing again empties it first.
    bytes[0x9c] = char(bytes[0x9c] ^ 0x40);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const Run changed = runTool(bus.args({"eeprom", "verify", "0x50", image}));
    // A difference has an exit code of its own, 1, apart from the codes for usage, bus and port
    // errors, so a script can tell a changed memory from a failed run.
    QCOMPARE(changed.exitCode, 1);
    QVERIFY2(changed.err.contains("first difference at 0x9c"), changed.err.constData());
    QVERIFY2(changed.err.contains("(1 byte differs)"), changed.err.constData());
}

// The value is written by one process and read by two others, so it must come from the simulated
// device and not from anything the tool remembers.
void TestCli::expanderKeepsWhatSetWrote()
{
    PtyBus bus;
    QCOMPARE(runTool(bus.args({"set", "0x27", "0xa5"})).exitCode, 0);
    const Run get = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(get.out, QByteArray("0xa5\n"));
    // The adapter's 8-bit form reaches the same device.
    const Run eight = runTool(bus.args({"-8", "get", "0x4E"}));
    // 0x4E is 0x27 shifted left by one, so -8 leads to the same expander and the value set above.
    QCOMPARE(eight.out, QByteArray("0xa5\n"));
}

// Checks a transfer from both ends: the bytes printed, and the commands that reached the adapter.
void TestCli::transferIsOneTransmitThenReceive()
{
    PtyBus bus;
    // r4 names no address and so reads from 0x50, the address of the message before it. The word
    // ~01~02 supplies both bytes that w2 asks for.
    const Run r = runTool(bus.args({"transfer", "w1@0x50", "0x10", "r4", "w2@0x27", "~01~02"}));
    QCOMPARE(r.exitCode, 0);
    // The simulated memory starts with each cell holding its own offset, so four bytes from 0x10
    // are 0x10 to 0x13.
    QCOMPARE(r.out, QByteArray("0x10 0x11 0x12 0x13\n"));
    std::vector<QByteArray> master;
    // Keeps the commands that set a destination, transmit or receive; those that open, set up and
    // close the link are left out of the comparison.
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
    // The last try decides the outcome. Two retries make three tries, which meet busy, arbitration
    // loss, busy; three retries make a fourth, which meets arbitration loss.
    QTest::newRow("busy last") << 2 << "busy";
    QTest::newRow("arbitration loss last") << 3 << "arbitration-loss";
}

// First lets all tries fail and looks at the result, the count and the spacing of the retries;
// then lets the third try succeed and expects the failures before it to show only in the retry
// count.
void TestCli::busyAndArbitrationLossAfterRetries()
{
    QFETCH(int, retries);
    QFETCH(QString, outcome);
    PtyBus bus;
    bus.sim.configure([&](AdapterModel &m) { m.contentionEvery = 1; });
    const Run r = runTool(bus.args({"--json", "--retries", QString::number(retries), "get", "0x27"}));
    // Busy and arbitration loss share exit code 4; the JSON outcome is what tells them apart.
    QCOMPARE(r.exitCode, 4);
    const QList<QJsonObject> ops = jsonLines(r.out);
    // The tries together make one operation in the output, with the retries as a number in it, not
    // one line for each try.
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
    // The first try and its retries, each of them one receive command. The simulator's own times
    // are used, so the tool's report is not needed to judge the spacing.
    QCOMPARE(starts.size(), size_t(retries + 1));
    // Compares the start of one try with the start of the try before. Just a lower bound is
    // checked, so a slow machine does not fail the test.
    for (size_t i = 1; i < starts.size(); ++i)
        QVERIFY2(starts[i] - starts[i - 1] >= 500'000'000, "a retry came before its 500 ms wait");

    // Within the retries the operation succeeds.
    PtyBus second;
    // The first entry answers the open, the next two fail the first two tries. Exit code 0 with
    // two retries shows that the third try was answered.
    second.sim.configure([](AdapterModel &m) { m.scriptedAnswers = {"/OCC", "/I81", "/I83"}; });
    const Run ok = runTool(second.args({"--json", "get", "0x27"}));
    QCOMPARE(ok.exitCode, 0);
    QCOMPARE(jsonLines(ok.out).value(0).value("retries").toInt(), 2);
}

void TestCli::malformedAnswersFailTheRead_data()
{
    QTest::addColumn<QByteArray>("answer"); // to a read of one byte
    QTest::addColumn<QByteArray>("said");
    // The rows expect two kinds of message. A well-formed answer with the wrong number of bytes is
    // a wrong length, and says how many came and how many were asked for; an answer whose bytes
    // are not two hex digits each is refused.
    QTest::newRow("no byte") << QByteArray("/MRC") << QByteArray("wrong length (0 bytes came of the 1 asked for: /MRC)");
    QTest::newRow("two bytes") << QByteArray("/MRC~5A~5B") << QByteArray("wrong length (2 bytes came of the 1 asked for: /MRC~5A~5B)");
    // A sign or a blank before a digit is taken by general number parsers such as strtol, which
    // would read this answer as a value. These rows pin that the tool does not.
    QTest::newRow("a sign") << QByteArray("/MRC~-1") << QByteArray("refused (/MRC~-1)");
    QTest::newRow("a plus") << QByteArray("/MRC~+F") << QByteArray("refused (/MRC~+F)");
    QTest::newRow("a blank") << QByteArray("/MRC~ 5") << QByteArray("refused (/MRC~ 5)");
    // The length 8 is given because the text has a NUL inside; without it the answer would end
    // after "/MR". The message shows the NUL as \x00, so it stays readable text.
    QTest::newRow("a NUL, escaped") << QByteArray("/MR\0C~5A", 8) << QByteArray("refused (/MR\\x00C~5A)");
}

void TestCli::malformedAnswersFailTheRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, said);
    PtyBus bus;
    // The first entry confirms the open, so the answer under test goes to the read.
    bus.sim.configure([&](AdapterModel &m) { m.scriptedAnswers = {"/OCC", answer}; });
    const Run r = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(r.exitCode, 5);
    // Nothing goes to standard output, so a script that reads the value cannot pick up a byte from
    // an answer that failed.
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains(said), r.err.constData());
}

// Lets the simulator play another master on the bus and checks what the tool reports and what it
// hands the adapter to send back.
void TestCli::monitorShowsTheOtherMasterAndAnswersIt()
{
    PtyBus bus;
    bus.sim.setBusEvents(60);
    // The count of 6 ends the run; without it monitor would go on until it is interrupted. The
    // slave data is what the other master gets when it reads from the tool.
    const Run r = runTool(bus.args({"--json", "monitor", "--count", "6", "--slave-data", "~0A~0B"}));
    QCOMPARE(r.exitCode, 0);
    QStringList kinds;
    QByteArray received;
    QByteArray answered;
    for (const QJsonObject &e : jsonLines(r.out)) {
        // With --json, monitor's lines are of type event, where the lines of get and transfer are
        // of type operation.
        QCOMPARE(e.value("type").toString(), QStringLiteral("event"));
        kinds << e.value("event").toString();
        // A later event of the same kind replaces the earlier one, so the comparison below is with
        // the last that came.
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
    // configure hands the simulator's model to the function; here it serves to read from it,
    // copying out the answers that the adapter was given.
    bus.sim.configure([&](AdapterModel &m) { sentToAdapter = m.slaveTxAnswers; });
    QVERIFY(!sentToAdapter.empty());
    QCOMPARE(sentToAdapter.front(), QByteArray("~0A~0B"));
}

// Pins the fields that scripts rely on. The transfer has one message that succeeds and one to an
// address with no device, so both outcomes are seen in one output.
void TestCli::jsonFieldsAsDocumented()
{
    const Run r = runTool({"--port", "sim", "--json", "transfer", "w2@0x27", "1", "2", "r1@0x30"});
    // The exit code is that of the failed read, although the write before it succeeded and has its
    // own line in the output.
    QCOMPARE(r.exitCode, 3);
    const QList<QJsonObject> ops = jsonLines(r.out);
    // The read goes to another address than the write, so the two are separate operations with an
    // object each.
    QCOMPARE(ops.size(), 2);
    // Kept in alphabetical order, to match the sorted keys below. The lists are compared whole, so
    // a field that is added, renamed or dropped in the tool needs a change here, on successful and
    // failed operations alike.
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
    QCOMPARE(ops[0].value("address8").toString(), QStringLiteral("0x4e"));
    QCOMPARE(bytesOf(ops[0].value("wrote").toArray()), QByteArray("\x01\x02"));
    QCOMPARE(ops[0].value("outcome").toString(), QStringLiteral("ok"));
    QCOMPARE(ops[1].value("op").toString(), QStringLiteral("read"));
    QCOMPARE(ops[1].value("outcome").toString(), QStringLiteral("not-acknowledged"));
    // The detail carries the adapter's own answer, next to the outcome in words.
    QCOMPARE(ops[1].value("detail").toString(), QStringLiteral("/SNA"));
}

// Runs three reads and checks the lines by their position: the header at 0, the operations at 1 to
// 3, the summary at 4.
void TestCli::csvHasOneHeaderAndARowEach()
{
    const Run r = runTool({"--port", "sim", "--csv", "repeat", "get", "0x50", "0", "2", "--count", "3", "--period", "1"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 1 + 3 + 1);
    // Splitting at the line feed leaves the carriage return on each line. The last line has lost
    // its own to trimmed(), which is why the line end is checked on the others alone.
    QCOMPARE(lines[0], QByteArray("time,type,name,address,address8,wrote,read,outcome,retries,duration_ms,detail\r"));
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(lines[i].endsWith('\r')); // RFC 4180's line end
        // The bytes within a field are separated by blanks, as in 0x00 0x01, so they need no
        // quoting and add no commas. The offset 0 that get was given appears as the byte written.
        QVERIFY2(lines[i].contains(",operation,write-read,0x50,0xa0,0x00,0x00 0x01,ok,0,"), lines[i].constData());
        // Eleven fields have ten commas between them, the same as in the header.
        QCOMPARE(lines[i].count(','), 10);
    }
    QVERIFY(lines[4].contains(",summary,"));
    QVERIFY(lines[4].contains("3 operations: 3 ok"));
}

// Each row is one mistake, the message that must name it and the exit code. Words that begin with
// @ stand for files and folders that the test makes, since their paths are not known until it
// runs.
void TestCli::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("7-bit address too large") << QStringList{"get", "0x80"} << "\"0x80\" is not a 7-bit address" << 2;
    QTest::newRow("address not a number") << QStringList{"get", "zz"} << "\"zz\" is not a 7-bit address" << 2;
    // An address in 8-bit form is the 7-bit one shifted left, so its lowest bit is 0 and an odd
    // number such as 0x4F cannot be one.
    QTest::newRow("odd 8-bit address") << QStringList{"-8", "get", "0x4F"} << "not an address in the adapter's 8-bit form" << 2;
    QTest::newRow("byte too large") << QStringList{"set", "0x27", "0x100"} << "\"0x100\" is not a byte" << 2;
    QTest::newRow("console data cut short") << QStringList{"set", "0x27", "~01~0"} << "not data in the form ~00~01~02" << 2;
    // "~00" a hundred times is 100 bytes, one more than the limit of 99.
    QTest::newRow("more than one write takes") << QStringList{"set", "0x27", QString("~00").repeated(100)} << "100 bytes; one write takes at most 99" << 2;
    QTest::newRow("count beyond a read") << QStringList{"get", "0x27", "0", "101"} << "\"101\" is not a count of bytes (0 to 100)" << 2;
    QTest::newRow("unknown option") << QStringList{"--fast", "get", "0x27"} << "unknown option --fast" << 2;
    QTest::newRow("unknown command") << QStringList{"scan"} << "no command scan" << 2;
    QTest::newRow("own address 0") << QStringList{"--own", "0", "get", "0x27"} << "may not be 0" << 2;
    QTest::newRow("EEPROM file of the wrong size") << QStringList{"eeprom", "write", "0x50", "@small"} << "is 100 bytes; the memory holds 256 (--size)" << 2;
    // "nan", "inf" and "1e300" are all numbers to a usual floating-point parser, so these rows
    // need a check of the value's range as well as of its form.
    QTest::newRow("duration not a number") << QStringList{"monitor", "--duration", "nan"} << "\"nan\" is not a duration in seconds" << 2;
    QTest::newRow("duration without end") << QStringList{"monitor", "--duration", "inf"} << "\"inf\" is not a duration in seconds" << 2;
    QTest::newRow("duration beyond a year") << QStringList{"monitor", "--duration", "1e300"} << "\"1e300\" is not a duration in seconds" << 2;
    QTest::newRow("time-out 0") << QStringList{"--timeout", "0", "get", "0x27"} << "a time-out in ms" << 2;
    QTest::newRow("EEPROM file missing") << QStringList{"eeprom", "verify", "0x50", "@missing"} << "cannot read" << 2;
    QTest::newRow("a word too many for detect") << QStringList{"detect", "-y", "extra"} << "detect takes no arguments (\"extra\")" << 2;
    QTest::newRow("a word too many for monitor") << QStringList{"monitor", "extra"} << "monitor takes no arguments" << 2;
    QTest::newRow("an option get does not take") << QStringList{"get", "0x27", "--size", "5"} << "--size is not an option of get" << 2;
    QTest::newRow("an option set does not take") << QStringList{"set", "0x27", "1", "--count", "3"} << "--count is not an option of set" << 2;
    QTest::newRow("-y outside detect") << QStringList{"get", "0x27", "-y"} << "--yes is not an option of get" << 2;
    // The mistake is in the command that repeat would run. It is found before the first round, so
    // there is no summary of zero operations either.
    QTest::newRow("repeat of a bad get, and no summary") << QStringList{"repeat", "get", "0x80"} << "repeat get: \"0x80\" is not a 7-bit address" << 2;
    // In QString::arg a %1 is a place to fill in. This row and the next put such marks into the
    // user's own words, which must come back in the message unchanged.
    QTest::newRow("a percent sign is only text") << QStringList{"--timeout", "%1", "get", "0x27"} << "--timeout: \"%1\" is not a time-out in ms (1 to 600000)" << 2;
    QTest::newRow("percent signs in a message's words") << QStringList{"transfer", "w2@0x27", "%1%2"} << "\"%1%2\" is not a byte" << 2;
    QTest::newRow("an empty port") << QStringList{"--port=", "get", "0x27"} << "--port: no port given" << 2;
    QTest::newRow("port 0") << QStringList{"--port", "0", "get", "0x27"} << "--port: 0 is not a port number (1 to 99)" << 2;
    // A memory of 512 bytes has two-byte offsets. A write takes at most 99 bytes, so 97 are left
    // for the page, and 98 is the smallest page that does not fit.
    QTest::newRow("a page that does not fit") << QStringList{"eeprom", "read", "0x50", "@out", "--size", "512", "--page", "98"} << "98 bytes; with its offset a page fits one write up to 97" << 2;
    QTest::newRow("EEPROM read into a folder") << QStringList{"eeprom", "read", "0x50", "@dir"} << "is not a regular file" << 2;
    QTest::newRow("EEPROM read into a missing folder") << QStringList{"eeprom", "read", "0x50", "@missing/x.bin"} << "cannot write" << 2;
    QTest::newRow("a bad line in a batch") << QStringList{"batch", "@badbatch"} << "line 3: get: \"0x80\" is not a 7-bit address" << 2;
    QTest::newRow("an option in a batch line") << QStringList{"batch", "@optbatch"} << "line 1: get: options are given on the command line" << 2;
    QTest::newRow("a recording of another kind") << QStringList{"--record", "@dir/run.txt", "get", "0x27"}
                                                 << "run.txt: a recording is a .pcapng (for Wireshark) or a .vcd (for sigrok)" << 2;
    // The command line is in order here and the file cannot be made, so this row expects the code
    // for output errors, 7, instead of the 2 for usage.
    QTest::newRow("a recording in a missing folder") << QStringList{"--record", "@missing/x.pcapng", "get", "0x27"}
                                                     << "--record: cannot write" << 7;
#ifdef Q_OS_LINUX
    QTest::newRow("a word too many for serve") << QStringList{"serve", "extra"} << "serve takes no arguments (\"extra\")" << 2;
    QTest::newRow("a bus number beyond 255") << QStringList{"serve", "--bus", "256"} << "--bus: \"256\" is not a bus number (0 to 255)" << 2;
    QTest::newRow("a group that is not there") << QStringList{"serve", "--group", "quarvzt-no-such-group"} << "--group: there is no group quarvzt-no-such-group" << 2;
    QTest::newRow("--bus outside serve") << QStringList{"get", "0x27", "--bus", "1"} << "--bus is not an option of get" << 2;
#endif
}

// Runs one mistaken command line against a simulator that would answer it, and shows that the tool
// said what was wrong, printed no result and left the bus alone.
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
    QFile badBatch(dir.filePath("bad.txt"));
    QVERIFY(badBatch.open(QIODevice::WriteOnly));
    // The first two lines are in order and the third is not. That no command reaches the adapter
    // shows that a batch is checked as a whole before its first line runs.
    badBatch.write("get 0x27\nset 0x27 1 # a comment\nget 0x80\n");
    badBatch.close();
    QFile optBatch(dir.filePath("opt.txt"));
    QVERIFY(optBatch.open(QIODevice::WriteOnly));
    optBatch.write("get 0x27 --timeout 5\n");
    optBatch.close();
    // Puts real paths in place of the @ words. Of these, missing.bin, the folder missing and
    // out.bin are not made, so that the tool meets them as they are named.
    for (QString &a : args) {
        if (a == QLatin1String("@small"))
            a = small.fileName();
        else if (a == QLatin1String("@missing"))
            a = dir.filePath("missing.bin");
        else if (a == QLatin1String("@missing/x.bin"))
            a = dir.filePath("missing/x.bin");
        else if (a == QLatin1String("@missing/x.pcapng"))
            a = dir.filePath("missing/x.pcapng");
        else if (a == QLatin1String("@dir/run.txt"))
            a = dir.filePath("run.txt");
        else if (a == QLatin1String("@dir"))
            a = dir.path();
        else if (a == QLatin1String("@out"))
            a = dir.filePath("out.bin");
        else if (a == QLatin1String("@badbatch"))
            a = badBatch.fileName();
        else if (a == QLatin1String("@optbatch"))
            a = optBatch.fileName();
    }
    const Run r = runTool(bus.args(args));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1); // one line
    QVERIFY(r.out.isEmpty());
    // Gives bytes that might still be on the way through the pseudo-terminal time to reach the
    // simulator before they are counted.
    QTest::qWait(50);
    QCOMPARE(bus.sim.commandCount(), size_t(0));
    QVERIFY2(!QFile::exists(dir.filePath("out.bin")), "a destination was made for a run that sent nothing");
}

#ifdef Q_OS_LINUX
// Where the bus cannot be made, serve says why before the port is opened.
void TestCli::serveWithoutCuseSendsNothing()
{
    // With CUSE at hand serve would make its bus and go on running, so this test of the refusal
    // has nothing to look at.
    if (QFileInfo(QStringLiteral("/dev/cuse")).isWritable())
        QSKIP("this machine has CUSE: serve runs in the emulated machine of tools/qemu/rig.sh");
    PtyBus bus;
    const Run r = runTool(bus.args({"serve"}));
    QCOMPARE(r.exitCode, 6);
    // The reason depends on the machine: where the node exists but may not be written the tool
    // names the missing permission, and where it does not exist it names the module. The full text
    // is compared, so both must match to the letter.
    const QByteArray why = QFile::exists(QStringLiteral("/dev/cuse"))
            ? "quarvzt-i2c: serve: /dev/cuse: Permission denied (serving a bus needs root)\n"
            : "quarvzt-i2c: serve: /dev/cuse is missing: this kernel has no CUSE, or its module is not loaded (modprobe cuse)\n";
    QCOMPARE(r.err, why);
    QTest::qWait(50);
    QCOMPARE(bus.sim.commandCount(), size_t(0));
}
#endif

// Shows the two ways a port cannot be opened, in use and not there. Both give exit code 6, and the
// message tells them apart.
void TestCli::portHeldByAnotherProgram()
{
    PtyBus bus;
    // The test itself is the other program: it holds the simulator's device open, so the tool has
    // to name tst_cli and this process's number.
    SerialCommControl holder(at(bus.sim.devicePath()));
    configureAsConsole(holder);
    QVERIFY(holder.setPortOpen(true));
    const Run r = runTool(bus.args({"get", "0x27"}));
    QCOMPARE(r.exitCode, 6);
    const QByteArray expected = QStringLiteral("the port is in use by another program (tst_cli, process %1)")
                                        .arg(QCoreApplication::applicationPid())
                                        .toUtf8();
    QVERIFY2(r.err.contains(expected), r.err.constData());
    // Opening the port by itself sends nothing here, and the tool was turned away before it sent
    // anything, so the simulator has seen no command.
    QCOMPARE(bus.sim.commandCount(), size_t(0));

    const Run missing = runTool({"--port", "/dev/quarvzt-no-such-port", "get", "0x27"});
    QCOMPARE(missing.exitCode, 6);
    QVERIFY2(missing.err.contains("Could not open /dev/quarvzt-no-such-port: the device does not exist"), missing.err.constData());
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
    const QString strace = findProgram(QStringLiteral("strace"));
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

// Pulls the port away while the tool is in the middle of repeating, and expects it to stop by
// itself with a summary.
void TestCli::portLostMidRun()
{
    PtyBus bus;
    QProcess p;
    // A count of 0 repeats without end, so the loss of the port is what ends the run.
    p.start(QStringLiteral(QUARVZT_I2C), bus.args({"repeat", "get", "0x27", "--count", "0", "--period", "20"}));
    QVERIFY(p.waitForStarted(5000));
    // Twenty commands are more than the opening of the link takes, so some gets are done before
    // the port goes.
    QVERIFY2(bus.sim.waitForCommands(20, 5000), "the repeat did not get going");
    bus.sim.closeDevice(); // the cable is pulled
    QVERIFY2(p.waitForFinished(5000), "the tool went on after its port was lost");
    QCOMPARE(p.exitCode(), 6);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("port lost") && err.contains("went away"), err.constData());
    // The summary says what was done before.
    const QByteArray summary = p.readAllStandardOutput();
    // The operation that met the loss is counted as one port-lost, after the number that went
    // well.
    QVERIFY2(summary.contains(" ok, 1 port-lost; "), summary.constData());
}

// Interrupts a long memory write and compares what the tool says it wrote with what the simulated
// memory holds.
void TestCli::interruptFinishesThePage()
{
    PtyBus bus;
    // Pacing makes the simulated exchange take time, so that the write is still under way when the
    // signal comes.
    bus.sim.setPacing(true);
    QTemporaryDir dir;
    QFile image(dir.filePath("image.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(256, '\x5a'));
    image.close();
    QProcess p;
    p.start(QStringLiteral(QUARVZT_I2C), bus.args({"eeprom", "write", "0x50", image.fileName(), "--write-wait", "20"}));
    QVERIFY(p.waitForStarted(5000));
    // The link's opening takes five of these commands, so the signal falls among the pages. The
    // number is far below what 32 pages need.
    QVERIFY2(bus.sim.waitForCommands(12, 5000), "the write did not get going");
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY2(p.waitForFinished(5000), "Ctrl+C did not end the write");
    QCOMPARE(p.exitCode(), 130);
    const QByteArray err = p.readAllStandardError();
    // Group 1 is the number of bytes known to be written and group 2 the number of pages. Groups 3
    // and 4 belong to the optional part, for a page that was sent but whose answer was not seen;
    // group 4 is its size.
    const QRegularExpression how(QStringLiteral("interrupted after (\\d+) of 256 bytes \\((\\d+) of 32 pages\\)"
                                                "(; the (\\d+) bytes after them were sent, and may have been written)?; "
                                                "the rest was not written"));
    const QRegularExpressionMatch m = how.match(QString::fromUtf8(err));
    QVERIFY2(m.hasMatch(), err.constData());
    const int written = m.captured(1).toInt();
    // Without the optional part the group is empty, and toInt makes that 0.
    const int unsure = m.captured(4).toInt();
    // 256 bytes in 32 pages are 8 bytes a page, so 3 pages go with 24 bytes. A count that is not a
    // multiple of 8 would mean a page was cut.
    QCOMPARE(written, m.captured(2).toInt() * 8);
    QVERIFY(written > 0 && written < 256);
    QVERIFY(unsure == 0 || unsure == 8);
    // Every page it counts is whole in the memory, the one it was unsure of
    // whole or untouched, and nothing after them.
    std::array<unsigned char, 256> cells{};
    // The device table is keyed by the 8-bit address, so the memory at 0x50 is found under 0xA0.
    // The cells are copied out, to be checked outside the call.
    bus.sim.configure([&](AdapterModel &model) { cells = static_cast<Eeprom &>(*model.devices.at(0xA0)).cells; });
    // The first cell of the unsure page tells whether it was written. Cells start with their own
    // offset, and 0x5a is 90, which is no multiple of 8, so the first cell of a page does not hold
    // 0x5a unless it was written.
    const bool unsureWritten = unsure > 0 && cells[size_t(written)] == 0x5a;
    // With 24 bytes counted and an unsure page of 8 that did get written, cells 0 to 31 must hold
    // 0x5a and cell 32 its old value 32. If that page was not written, the old values begin at
    // cell 24.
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
    // The time-out of 20 s is longer than the 10 s the test waits after the signal, so the tool
    // cannot end by running into it.
    const QStringList silentRead{"--timeout", "20000", "get", "0x27"};
    // Seven commands are the five that open the link, then the destination and the receive command
    // of the read. The second answer is empty, so the read is left waiting.
    QTest::newRow("waiting for an answer") << silentRead << QList<QByteArray>{"/OCC", ""} << false << 7 << SIGINT << true;
    QTest::newRow("SIGTERM waiting for an answer") << silentRead << QList<QByteArray>{"/OCC", ""} << false << 7 << SIGTERM << true;
    // The adapter holds the line (XOFF) once the link is open: the read waits unsent.
    QTest::newRow("a held line") << silentRead << QList<QByteArray>{"/OCC\r\x13"} << false << 5 << SIGINT << false;
    // The open is never confirmed, so there is no link to close and no close command is expected.
    QTest::newRow("waiting for the link") << silentRead << QList<QByteArray>{""} << false << 5 << SIGINT << false;
    QTest::newRow("a long memory read")
            << QStringList{"eeprom", "read", "0x50", "@out", "--size", "65536"} << QList<QByteArray>{} << true << 12 << SIGINT << true;
    QStringList transfer{"transfer"};
    // Builds 2000 messages of one byte each, which with pacing is far more than can be sent before
    // the signal.
    for (int i = 0; i < 2000; ++i)
        transfer << "w1@0x27" << "0x5a";
    QTest::newRow("a transfer of 2000 messages") << transfer << QList<QByteArray>{} << true << 12 << SIGINT << true;
    // monitor sends nothing of its own after the opening, so the signal comes once those five
    // commands are there.
    QTest::newRow("monitoring") << QStringList{"monitor"} << QList<QByteArray>{} << false << 5 << SIGINT << true;
}

// Brings the tool into the wait that the row describes, sends the signal, and then checks the time
// it took, the exit code, the message and the commands that still went out.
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
    // The last command has arrived, but the tool may still be on its way into the wait. The pause
    // lets it get there, and is taken before the commands are counted.
    QTest::qWait(50);
    const size_t before = bus.sim.commandCount();
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), signal);
    // This long limit is for a tool that hangs; the real demand, less than one second, is checked
    // below with the measured time in the message.
    QVERIFY2(p.waitForFinished(10000), "the signal did not end the tool within 10 s");
    const qint64 tookMs = clock.elapsed();
    qInfo("ended %lld ms after the signal", tookMs);
    QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("the tool took %1 ms to end").arg(tookMs)));
    // The tool must handle the signal and exit by itself with 130. A process killed by the signal
    // would not count as a normal exit.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("interrupted"), err.constData());
    // The link is closed last, when it was open; after the signal nothing
    // else is sent but the operation on its way (its three commands at most).
    QTest::qWait(50);
    const auto commands = bus.sim.commands();
    QVERIFY(!commands.empty());
    // Compares two truths: a close as the last command where the row expects one, and some other
    // last command where it does not.
    QCOMPARE(commands.back().text == "/C\r", closeArrives);
    // Four are the three commands of an operation and the close. Where the line is held or the
    // link not open, nothing at all may follow the signal.
    QVERIFY2(commands.size() - before <= (closeArrives ? 4u : 0u), qPrintable(QString::number(commands.size() - before)));
}

void TestCli::helpForEachCommand_data()
{
    QTest::addColumn<QString>("command");
    for (const char *c : {"detect", "get", "set", "transfer", "batch", "dump", "eeprom", "monitor", "repeat"})
        QTest::newRow(c) << c;
#ifdef Q_OS_LINUX
    QTest::newRow("serve") << "serve";
#endif
}

// Checks that a command explains itself and that the general help lists it together with the exit
// codes.
void TestCli::helpForEachCommand()
{
    QFETCH(QString, command);
    // The command's own arguments are left out; --help has to work without them and without a
    // port.
    const Run r = runTool({command, "--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("usage: quarvzt-i2c %1").arg(command).toUtf8()), r.out.constData());
    const Run all = runTool({"--help"});
    QCOMPARE(all.exitCode, 0);
    QVERIFY(all.out.contains(QStringLiteral("  %1").arg(command).toUtf8()));
    // The texts are compared with their spacing, since helpManualAndReadmeAgree takes the codes
    // from the same lines by a pattern.
    for (const char *code : {"  0    success", "  2    usage error", "  3    not acknowledged", "  4    busy or arbitration loss",
                             "  5    bus error", "  6    port error", "  7    output error", "  130  interrupted"})
        QVERIFY2(all.out.contains(code), code);
}

void TestCli::detectAsksFirst_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("probed");
    // Saying no is a decision and exits with 0. The next two rows have no usable answer, and there
    // the tool exits with 2, so a script that forgot -y notices.
    QTest::newRow("no: as i2c-tools, not a failure") << QByteArray("n\n") << 0 << QByteArray("aborting on user request; nothing probed") << false;
    QTest::newRow("no answer: the input ended") << QByteArray() << 2 << QByteArray("no answer, nothing probed (-y probes without asking)") << false;
    QTest::newRow("an answer that is neither") << QByteArray("maybe\n") << 2 << QByteArray("the answer is y or n") << false;
    QTest::newRow("yes by Enter") << QByteArray("\n") << 0 << QByteArray() << true;
    QTest::newRow("yes") << QByteArray("y\n") << 0 << QByteArray() << true;
}

// Runs detect without -y and gives it the row's answer on standard input.
void TestCli::detectAsksFirst()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QFETCH(bool, probed);
    PtyBus bus;
    // For the row with an empty answer runTool writes nothing and closes the input, so the tool
    // meets the end of file in place of a line.
    const Run r = runTool(bus.args({"detect"}), 20000, answer);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.err.contains("Continue? [Y/n]"));
    QVERIFY2(r.err.contains(said), r.err.constData());
    QCOMPARE(r.out.contains("found 0x50 (8-bit 0xa0)"), probed);
    // Without a yes the adapter must not have seen even the opening of the link.
    if (!probed)
        QCOMPARE(bus.sim.commandCount(), size_t(0));
}

void TestCli::exitCodeForEachOutcome_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("answer"); // to the operation; empty for none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    // The open's /OCC is not part of the rows: "-" is an adapter that gives none.
    // The close that ends a failed run is never confirmed (the script has run
    // out), so each row waits its --timeout for it: 1 s, not the default 5 s.
    QTest::newRow("no adapter") << QStringList{"--timeout", "300", "get", "0x27"} << QByteArray("-") << 5 << QByteArray("the adapter did not confirm the link within 300 ms");
    QTest::newRow("not acknowledged") << QStringList{"--timeout", "1000", "get", "0x27"} << QByteArray("/SNA") << 3 << QByteArray("get 0x27: not acknowledged (/SNA)");
    QTest::newRow("busy after one retry") << QStringList{"--timeout", "1000", "--retries", "1", "set", "0x27", "1"} << QByteArray("/I81") << 4 << QByteArray("set 0x27: busy after 1 retry (/I81)");
    QTest::newRow("arbitration loss") << QStringList{"--timeout", "1000", "--retries", "0", "get", "0x27"} << QByteArray("/I83") << 4 << QByteArray("arbitration loss (/I83)");
    QTest::newRow("bus error") << QStringList{"--timeout", "1000", "get", "0x27"} << QByteArray("/I84") << 5 << QByteArray("get 0x27: bus error (/I84)");
    QTest::newRow("bus time-out") << QStringList{"--timeout", "1000", "get", "0x27"} << QByteArray("/I85") << 5 << QByteArray("bus time-out (/I85)");
    QTest::newRow("refused") << QStringList{"--timeout", "1000", "get", "0x27"} << QByteArray("/I89") << 5 << QByteArray("refused (/I89)");
    QTest::newRow("no answer") << QStringList{"--timeout", "300", "get", "0x27"} << QByteArray() << 5 << QByteArray("timed out");
    QTest::newRow("a write-then-read in a transfer") << QStringList{"--timeout", "1000", "transfer", "w1@0x30", "0", "r1"} << QByteArray("/SNA") << 3 << QByteArray("transfer messages 1 and 2: not acknowledged");
    QTest::newRow("a read after a write") << QStringList{"--timeout", "1000", "transfer", "w1@0x27", "0", "r1@0x30"} << QByteArray("/SNA") << 3 << QByteArray("transfer message 1: not acknowledged");
}

// Scripts the open and the operation's answers, and checks the exit code and message that come
// out.
void TestCli::exitCodeForEachOutcome()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    PtyBus bus;
    // The adapter answers every try alike; silence once the script has run out.
    QList<QByteArray> script{"/OCC"};
    // Four copies cover a first try and up to three retries, as an answer such as busy is asked
    // for again. Silence needs one entry.
    for (int i = 0; i < (answer.isEmpty() ? 1 : 4); ++i)
        script << answer; // empty: silence
    // Replaces the script, the open's answer included, so that the link itself is never confirmed.
    if (answer == "-")
        script = {QByteArray()};
    bus.sim.configure([&](AdapterModel &m) { m.scriptedAnswers = {script.begin(), script.end()}; });
    const Run r = runTool(bus.args(args));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(said), r.err.constData());
}

// Sends one awkward line through both output formats and has Python's parsers read it back, so
// that the quoting is judged by a reader other than the tool's own.
void TestCli::machineOutputSurvivesHostileText()
{
    // An adapter's line with a quote, a comma, a backslash, a byte beyond
    // ASCII and a control byte, as the detail of a refused read.
    const QByteArray hostile("/I8\"x,y\\z\xc3\xa9\x01");
    // The backslash, the two bytes beyond ASCII and the control byte appear as \x and two hex
    // digits. The quote and the comma stay as they are, since quoting them is up to JSON and CSV.
    // Writing the backslash itself as \x5c keeps a real one distinct from the start of an escape.
    const QString detail = QStringLiteral("/I8\"x,y\\x5cz\\xc3\\xa9\\x01");
    QByteArray outputs[2];
    const char *formats[2] = {"--json", "--csv"};
    for (int i = 0; i < 2; ++i) {
        // A new simulator for each format, since a run uses up the scripted answers.
        PtyBus bus;
        bus.sim.configure([&](AdapterModel &m) { m.scriptedAnswers = {"/OCC", hostile}; });
        const Run r = runTool(bus.args({formats[i], "get", "0x27"}));
        QCOMPARE(r.exitCode, 5);
        outputs[i] = r.out;
    }
    const QByteArray read = readByPython(outputs[0], outputs[1]);
    // Three lines are expected: the detail from JSON, then the CSV header and the CSV row. Both
    // have 11 fields, so the comma within the detail did not split it.
    QCOMPARE(QString::fromUtf8(read), QStringLiteral("json %1\ncsv 11 detail\ncsv 11 %1\n").arg(detail));
}

// The column how picks what is wrong with the output: a full device, a closed descriptor, or files
// that cannot grow beyond 100 bytes.
void TestCli::outputThatFailsIsAFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("get onto a full disk") << QStringList{"get", "0x27"} << "full" << QByteArray("cannot write the standard output: No space left on device");
    QTest::newRow("dump with the output closed") << QStringList{"dump", "0x50"} << "closed" << QByteArray("cannot write the standard output: Bad file descriptor");
    QTest::newRow("json onto a full disk") << QStringList{"--json", "set", "0x27", "1"} << "full" << QByteArray("No space left on device");
    QTest::newRow("a memory onto a full disk") << QStringList{"eeprom", "read", "0x50", "-"} << "full" << QByteArray("eeprom read: cannot write the standard output: No space left on device (0 of 256 bytes written)");
    // The first 100 of the 256 bytes fit under the limit that smallFiles sets, so the message has
    // to report a partly written file.
    QTest::newRow("a memory into a file that cannot grow") << QStringList{"eeprom", "read", "0x50", "@file"} << "small" << QByteArray("File too large (100 of 256 bytes written)");
}

// The simulated bus does its part in these rows; what fails is writing the result, and that alone
// must make the run fail.
void TestCli::outputThatFailsIsAFailure()
{
    QFETCH(QStringList, args);
    QFETCH(QString, how);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    for (QString &a : args) {
        if (a == QLatin1String("@file"))
            a = dir.filePath("image.bin");
    }
    // The word "small", and any other that is not matched before it, ends in smallFiles.
    const std::function<void(QProcess &)> setup = how == QLatin1String("full") ? fullStandardOutput
                                                  : how == QLatin1String("closed") ? closeStandardOutput
                                                                                   : smallFiles;
    const Run r = runTool(QStringList{"--port", "sim"} + args, 20000, QByteArray(), setup);
    // Not 0, although the operation on the bus succeeded: a script must not take a lost result for
    // a good one.
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains(said), r.err.constData());
}

// The rows name files that could block the tool or never end, and one input of the wrong length.
// All are to be refused before the bus is used.
void TestCli::imageFilesAreRegularOrStandard_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("write from a FIFO") << "write" << "@fifo" << QByteArray("is not a regular file");
    QTest::newRow("verify against a FIFO") << "verify" << "@fifo" << QByteArray("is not a regular file");
    QTest::newRow("read onto a FIFO nobody reads") << "read" << "@fifo" << QByteArray("is not a regular file");
    QTest::newRow("write from /dev/zero") << "write" << "/dev/zero" << QByteArray("/dev/zero is not a regular file");
    QTest::newRow("read onto /dev/full") << "read" << "/dev/full" << QByteArray("/dev/full is not a regular file");
    // One byte short of the memory's 256. The bytes come from the input that the test gives to
    // each run.
    QTest::newRow("write from a pipe that gives 255 bytes") << "write" << "-" << QByteArray("the standard input is 255 bytes; the memory holds 256");
}

void TestCli::imageFilesAreRegularOrStandard()
{
    QFETCH(QString, action);
    QFETCH(QString, file);
    QFETCH(QByteArray, said);
    PtyBus bus;
    QTemporaryDir dir;
    if (file == QLatin1String("@fifo")) {
        file = dir.filePath("fifo");
        // No process has the other end of the FIFO open. Opening it in the usual blocking way
        // would wait for one.
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }
    // The time-out is short because the mistake looked for is a tool that hangs on the file;
    // runTool would then give -2 in place of the expected 2.
    const Run r = runTool(bus.args({"eeprom", action, "0x50", file}), 5000, QByteArray(255, 'x'));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), r.err.constData());
    QTest::qWait(50);
    QCOMPARE(bus.sim.commandCount(), size_t(0));
}

// Writes, reads and verifies the memory with "-" in place of a file name, each time in a new
// process on the same simulator.
void TestCli::imageThroughStandardInputAndOutput()
{
    PtyBus bus;
    QByteArray image(256, '\0');
    // The bytes run down from 255 to 0, while the memory starts with each cell holding its offset.
    // 255 - i never equals i, so a cell that was not written shows up in the comparison. The image
    // also has a NUL, line ends and bytes beyond ASCII.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(255 - i);
    const Run wrote = runTool(bus.args({"eeprom", "write", "0x50", "-", "--write-wait", "0"}), 20000, image);
    QCOMPARE(wrote.exitCode, 0);
    const Run read = runTool(bus.args({"eeprom", "read", "0x50", "-"}));
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, image); // the bytes alone, no line for people among them
    const Run verified = runTool(bus.args({"eeprom", "verify", "0x50", "-"}), 20000, image);
    QCOMPARE(verified.exitCode, 0);
}

void TestCli::fileNamesAreBytes()
{
    QTemporaryDir dir;
    // Names that are not UTF-8, given as the bytes they are.
    const QByteArray script = "cd \"$1\" && \"$2\" --port sim eeprom read 0x50 \"$(printf 'caf\\351.bin')\" "
                              "&& cp \"$(printf 'caf\\351.bin')\" \"$(printf 'img\\377.bin')\" "
                              "&& \"$2\" --port sim eeprom verify 0x50 \"$(printf 'img\\377.bin')\"";
    QProcess p;
    // The "sh" after the script becomes $0, the folder $1 and the tool $2. The file names are made
    // inside the shell by printf, where \351 is the byte 0xe9 and \377 is 0xff; passed as QString
    // arguments they would go through an encoding first.
    p.start(QStringLiteral("sh"), {"-c", QString::fromLatin1(script), "sh", dir.path(), QStringLiteral(QUARVZT_I2C)});
    QVERIFY(p.waitForFinished(20000));
    // The steps are joined by &&, so 0 means that the read, the copy and the verify all succeeded.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QByteArray out = p.readAllStandardOutput();
    // In the message the byte is written as \xe9, so the output stays plain text even though the
    // file's name is not.
    QVERIFY2(out.contains("read 256 bytes into caf\\xe9.bin"), out.constData());
    QList<QByteArray> names = namesIn(dir.path());
    // readdir has no fixed order. The comparison with the full list also shows that no further
    // file was left in the folder.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (QList<QByteArray>{"caf\xe9.bin", "img\xff.bin"}));
}

// Fails a memory read half way, once with a new destination and once with a file that is already
// there, and expects neither case to leave a trace.
void TestCli::shortMemoryReadWritesNothing()
{
    QTemporaryDir dir;
    QFile kept(dir.filePath("kept.bin"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("what was there");
    kept.close();
    for (const QString &name : {QStringLiteral("new.bin"), QStringLiteral("kept.bin")}) {
        PtyBus bus;
        // The second 64-byte run comes one byte short.
        bus.sim.configure([&](AdapterModel &m) {
            // The answers are for the open, for a full run of 64 bytes, and for one of 63. The
            // second run starts at offset 64, which is the 0x40 in the message.
            m.scriptedAnswers = {"/OCC", "/MRC" + QByteArray("~00").repeated(64), "/MRC" + QByteArray("~00").repeated(63)};
        });
        const Run r = runTool(bus.args({"eeprom", "read", "0x50", dir.filePath(name)}));
        QCOMPARE(r.exitCode, 5);
        QVERIFY2(r.err.contains("read at 0x40: wrong length (63 bytes came of the 64 asked for"), r.err.constData());
    }
    // The first good run must not have been saved: the destination is to be touched only when the
    // whole memory has been read.
    QVERIFY2(!QFile::exists(dir.filePath("new.bin")), "a file was left from a read that failed");
    QCOMPARE(textOf(dir.filePath("kept.bin")), QByteArray("what was there"));
}

void TestCli::everyCommandClosesTheLink_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("get") << QStringList{"get", "0x27"};
    QTest::newRow("set") << QStringList{"set", "0x27", "1"};
    QTest::newRow("a get that failed") << QStringList{"get", "0x30"};
    QTest::newRow("transfer") << QStringList{"transfer", "w1@0x50", "0", "r1"};
    QTest::newRow("dump") << QStringList{"dump", "0x50"};
    QTest::newRow("batch") << QStringList{"batch", "-"};
    QTest::newRow("repeat") << QStringList{"repeat", "get", "0x27", "--count", "2", "--period", "0"};
}

// Runs a command to its end and looks at the last thing that the adapter received.
void TestCli::everyCommandClosesTheLink()
{
    QFETCH(QStringList, args);
    PtyBus bus;
    // The input is meant for the batch row, which reads its commands from "-"; it is given to the
    // other commands as well.
    const Run r = runTool(bus.args(args), 20000, "get 0x27\n");
    // Code 3 is for the row that reads from 0x30, where no device answers. A failed operation has
    // to close the link as a successful one does.
    QVERIFY2(r.exitCode == 0 || r.exitCode == 3, r.err.constData());
    const std::vector<PtySimulator::Command> commands = bus.sim.commands();
    QVERIFY(!commands.empty());
    QCOMPARE(commands.back().text, QByteArray("/C\r"));
}

void TestCli::dumpShowsTheMemory_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("firstOffset"); // as written before the first run
    QTest::addColumn<QByteArray>("secondOffset");
    QTest::addColumn<QByteArray>("lastRow");
    // Up to 256 bytes an offset fits one byte, and above that it takes two, both in the commands
    // and in the row labels: f0 becomes 01f0.
    QTest::newRow("256 bytes, one-byte offsets") << 256 << QByteArray("/*T~00\r") << QByteArray("/*T~40\r") << QByteArray("f0: f0 f1 f2");
    QTest::newRow("512 bytes, two-byte offsets") << 512 << QByteArray("/*T~00~00\r") << QByteArray("/*T~00~40\r") << QByteArray("01f0:");
}

// Checks the printed table and, from the commands, how the memory was read.
void TestCli::dumpShowsTheMemory()
{
    QFETCH(int, size);
    QFETCH(QByteArray, firstOffset);
    QFETCH(QByteArray, secondOffset);
    QFETCH(QByteArray, lastRow);
    PtyBus bus;
    const Run r = runTool(bus.args({"dump", "0x50", "--size", QString::number(size)}));
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // A heading line and one row for every 16 bytes: 17 lines for 256 bytes, 33 for 512.
    QCOMPARE(lines.size(), 1 + size / 16);
    QVERIFY2(lines.last().startsWith(lastRow), lines.last().constData());
    if (size == 256)
        QVERIFY2(lines[2].startsWith("10: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f    ................"), lines[2].constData());
    QByteArrayList writes;
    for (const PtySimulator::Command &c : bus.sim.commands()) {
        if (c.text.startsWith("/*T"))
            writes << c.text;
        // Each receive command must ask for exactly the run length that the tool's own code
        // defines.
        if (c.text.startsWith("/R"))
            QCOMPARE(c.text, QByteArray("/R") + QByteArray::number(Quarvzt::kReadChunk) + '\r');
    }
    // One offset is written for each run. The second offset that the rows expect is 0x40, so with
    // runs of 64 bytes a memory of 256 takes 4 and one of 512 takes 8.
    QCOMPARE(writes.size(), size / Quarvzt::kReadChunk);
    QCOMPARE(writes[0], firstOffset);
    QCOMPARE(writes[1], secondOffset);
}

// Works out the summary's figures anew from the seven operation lines and compares them with what
// the tool reports.
void TestCli::repeatSummaryInJson()
{
    // Contention makes some operations take a retry's 500 ms longer, so the
    // median, least and greatest durations differ.
    const Run r = runTool({"--port", "sim", "--sim-pace", "--sim-contention", "3", "--retries", "5", "--json", "repeat", "get",
                           "0x50", "0", "4", "--count", "7", "--period", "0"});
    QCOMPARE(r.exitCode, 0);
    const QList<QJsonObject> lines = jsonLines(r.out);
    QCOMPARE(lines.size(), 7 + 1);
    std::vector<double> durations;
    int retries = 0;
    for (int i = 0; i < 7; ++i) {
        durations.push_back(lines[i].value("duration_ms").toDouble());
        retries += lines[i].value("retries").toInt();
    }
    // Once sorted, the seven durations have the least at the front, the median at index 3 and the
    // greatest at the back.
    std::sort(durations.begin(), durations.end());
    const QJsonObject summary = lines.last();
    QCOMPARE(summary.value("type").toString(), QStringLiteral("summary"));
    QStringList keys = summary.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"duration_ms", "operations", "outcomes", "period_ms", "retries", "time", "type"}));
    QCOMPARE(summary.value("operations").toInt(), 7);
    QCOMPARE(summary.value("outcomes").toObject(), (QJsonObject{{"ok", 7}}));
    QCOMPARE(summary.value("retries").toInt(), retries);
    // Proves that contention did occur. If it had not, the equal counts above would be 0 on both
    // sides and would show nothing.
    QVERIFY(retries > 0);
    const QJsonObject d = summary.value("duration_ms").toObject();
    // Makes sure the durations are spread out; if they were alike, a summary that mixed up median
    // and least would pass.
    QVERIFY(durations.front() < durations[3]);
    // The small tolerance leaves room for the rounding of the figures as they were printed.
    QVERIFY(qAbs(d.value("median").toDouble() - durations[3]) < 0.0015);
    QVERIFY(qAbs(d.value("min").toDouble() - durations.front()) < 0.0015);
    QVERIFY(qAbs(d.value("max").toDouble() - durations.back()) < 0.0015);
    const QJsonObject period = summary.value("period_ms").toObject();
    // With a period of 0 the next operation starts when the one before is done, so the time from
    // start to start cannot be shorter than the shortest operation. The 0.01 again allows for
    // rounding.
    QVERIFY(period.value("min").toDouble() >= durations.front() - 0.01);
    QVERIFY(period.value("median").toDouble() >= period.value("min").toDouble());
    QVERIFY(period.value("max").toDouble() >= period.value("median").toDouble());
}

// Each row gives the batch's text, further options, and the exit code and outputs that must
// follow.
void TestCli::batchRunsInOneSession_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("said");
    // Three commands among a comment line, an empty line and a comment after a command, none of
    // which may count as commands or end the batch.
    const QByteArray three = "set 0x27 0x5a\n# the expander keeps it\n\nget 0x27   # one byte\ntransfer w1@0x50 0x10 r2\n";
    QTest::newRow("every line") << three << QStringList{} << 0 << QByteArray("0x5a\n0x10 0x11\n") << QByteArray();
    // The expander gives 0xff as nothing has been written to it. No device is at 0x30, and the
    // third line leaves no output, which shows that it did not run.
    QTest::newRow("stops at the first failure")
            << QByteArray("get 0x27\nget 0x30\nget 0x50\n") << QStringList{} << 3 << QByteArray("0xff\n")
            << QByteArray("line 2: get 0x30: not acknowledged (/SNA)");
    QTest::newRow("goes on when asked, with the first failure's code")
            << QByteArray("get 0x30\nget 0x50\nset 0x31 1\n") << QStringList{"--keep-going"} << 3 << QByteArray("0x00\n")
            << QByteArray("line 3: set 0x31: not acknowledged");
    QTest::newRow("no commands") << QByteArray("# nothing\n") << QStringList{} << 0 << QByteArray() << QByteArray();
}

// Runs the batch from standard input and compares standard output whole, so a line too many fails
// as well.
void TestCli::batchRunsInOneSession()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, said);
    PtyBus bus;
    const Run r = runTool(bus.args(QStringList{"batch", "-"} + options), 20000, lines);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    QVERIFY2(r.err.contains(said), r.err.constData());
    // Counts how often the link was opened, which is once for the whole batch and not once for
    // each line.
    int opens = 0;
    for (const PtySimulator::Command &c : bus.sim.commands())
        opens += c.text == "/O\r";
    // The rows that have commands all contain a get, so the word serves as the sign that a link is
    // needed. A batch of comments alone must not open one.
    QCOMPARE(opens, lines.contains("get") ? 1 : 0);
}

void TestCli::versionAsI2cToolsGiveIt()
{
    for (const char *option : {"-V", "--version"}) {
        const Run r = runTool({option});
        QCOMPARE(r.exitCode, 0);
        // Accepts two or three numbers, as 1.2 or 1.2.3, so a new version needs no change here.
        // The anchors make sure that nothing else is printed.
        QVERIFY2(QRegularExpression(QStringLiteral("^quarvzt-i2c version \\d+\\.\\d+(\\.\\d+)?\n$")).match(QString::fromUtf8(r.out)).hasMatch(),
                 r.out.constData());
    }
}

// The numbers as --port takes them, from the machine's own ports, then sim;
// nothing is opened, so the machine's console is safe.
void TestCli::portsListedByNumber()
{
    const Run r = runTool({"ports"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.last(), QByteArray("sim\t-\t-\tthe simulated adapter and bus inside this program"));
    // The same class that knows the ports is asked here in the test's own process, so the check
    // holds on a machine with no ports as on one with many.
    const QStringList devices = SerialPortMap().devices();
    // The extra line is the simulated port, which comes last.
    QCOMPARE(lines.size(), devices.size() + 1);
    for (int i = 0; i < devices.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        // Number, device and description, and a fourth field just for a port that the system uses
        // as its console.
        QVERIFY2(fields.size() == 3 || (fields.size() == 4 && fields[3] == "system console"), lines[i].constData());
        // Ports are numbered from 1 in the order of the list; 0 is refused as a port number in
        // badInputSendsNothing.
        QCOMPARE(fields[0], QByteArray::number(i + 1));
        QCOMPARE(QString::fromLocal8Bit(fields[1]), devices[i]);
        QVERIFY2(!fields[2].isEmpty(), lines[i].constData());
    }
    // ports takes no arguments, so a word after it is a usage error.
    QCOMPARE(runTool({"ports", "1"}).exitCode, 2);
}

// Takes the tool's own help as the reference and looks for each command, option and exit code from
// it in the manual and the README. What stands in those two but not in the help is not looked at.
void TestCli::helpManualAndReadmeAgree()
{
    // The manual's source writes a hyphen as \- and changes fonts with \fB, \fI and \fR. Both are
    // undone first, so that names can be searched for as plain text.
    const QString man = QString::fromUtf8(textOf(QStringLiteral(QUARVZT_SOURCE_DIR "/data/man/quarvzt-i2c.1")))
                                .replace(QLatin1String("\\-"), QLatin1String("-"))
                                .remove(QRegularExpression(QStringLiteral("\\\\f[BIR]")));
    const QString readme = QString::fromUtf8(textOf(QStringLiteral(QUARVZT_SOURCE_DIR "/README.md")));
    QVERIFY(!man.isEmpty() && !readme.isEmpty());
    const Run all = runTool({"--help"});
    const QString help = QString::fromUtf8(all.out);
    // Every command and option the tool has, the manual and the README name.
    const QRegularExpression command(QStringLiteral("^  ([a-z]+) "), QRegularExpression::MultilineOption);
    // The part of the help between its "Commands:" heading and the next empty line.
    const QString commands = help.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    int seen = 0;
    for (auto m = command.globalMatch(commands); m.hasNext(); ++seen) {
        const QString name = m.next().captured(1);
        // In the manual a command's entry is a line that starts with .B, .BI or .BR and the name,
        // with or without a quote before it. The word end keeps get from being found in a longer
        // name.
        QVERIFY2(man.contains(QRegularExpression(QStringLiteral("^\\.B[RI]? \"?%1\\b").arg(name), QRegularExpression::MultilineOption)),
                 qPrintable(name + " is not in the manual"));
        QVERIFY2(readme.contains(QStringLiteral("| `%1").arg(name)), qPrintable(name + " is not in the README's table"));
    }
#ifdef Q_OS_LINUX
    // The number also guards the loop: if the help's layout changed and nothing matched, the loop
    // would pass without a check. A new command needs this count raised, here and in the other
    // branch.
    QCOMPARE(seen, 12); // with serve
#else
    QCOMPARE(seen, 11);
#endif
    // The options that commands take, each with its own entry in the manual.
    for (auto m = QRegularExpression(QStringLiteral("\\[(--[a-z-]+)")).globalMatch(commands); m.hasNext();) {
        const QString name = m.next().captured(1);
        QVERIFY2(man.contains(QRegularExpression(QStringLiteral("^\\.B[I]? %1\\b").arg(name), QRegularExpression::MultilineOption)),
                 qPrintable(name + " has no entry in the manual"));
    }
    // Matches long options and the short ones -8, -y, -h and -V; the word end keeps a short one
    // from matching the beginning of a longer word.
    const QRegularExpression option(QStringLiteral("(--[a-z-]+|-[8yhV]\\b)"));
    const QString options = help.section(QStringLiteral("Options:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    for (auto m = option.globalMatch(options); m.hasNext();) {
        const QString name = m.next().captured(1);
        QVERIFY2(man.contains(name), qPrintable(name + " is not in the manual"));
        QVERIFY2(readme.contains(name), qPrintable(name + " is not in the README"));
    }
    // The exit codes, alike in all three.
    const QRegularExpression code(QStringLiteral("^  (\\d+) +(\\S+)"), QRegularExpression::MultilineOption);
    // Each code is taken with the first word of its meaning. For "0    success" the manual must
    // have ".B 0" with "success" on the next line, and the README a table row that begins "| 0 |
    // success".
    for (auto m = code.globalMatch(help.section(QStringLiteral("Exit codes:\n"), 1)); m.hasNext();) {
        const auto c = m.next();
        QVERIFY2(man.contains(QStringLiteral(".B %1\n%2").arg(c.captured(1), c.captured(2))), qPrintable(c.captured(0)));
        QVERIFY2(readme.contains(QStringLiteral("| %1 | %2").arg(c.captured(1), c.captured(2))), qPrintable(c.captured(0)));
    }
    // How dump reads, as the core does it.
    const QString chunk = QStringLiteral("%1 at a time").arg(Quarvzt::kReadChunk);
    // The run length comes from the code's constant, so changing that constant fails this test
    // until all three texts are brought in line.
    QVERIFY(runTool({"help", "dump"}).out.contains(chunk.toUtf8()));
    // The search is kept to dump's own entry, from its heading to the next .TP, so the same words
    // elsewhere in the manual do not count. The README is likewise cut down to one table row.
    QVERIFY2(man.section(QStringLiteral(".BI dump"), 1).section(QStringLiteral(".TP"), 0, 0).contains(chunk), "the manual's dump");
    QVERIFY2(readme.section(QStringLiteral("| `dump"), 1).section(QLatin1Char('\n'), 0, 0).contains(chunk), "the README's dump");
}

// Makes a main with a QCoreApplication and no window system, so the tests run without a display.
// The application object also supplies the process number that portHeldByAnotherProgram compares.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
