// Recordings as the standard tools read them: tshark for the pcapng, sigrok-cli
// with its I2C decoder for the VCD. What a session did, what the console did
// in an Auto Repeat run among the other master's traffic (against the
// simulator's own log of the conversation), a lost port, and a file cut by a
// full disk.
#include "Programs.h"
#include "RecordOption.h"
#include "SimulatedPort.h"
#include "scripting/SessionRecording.h"
#include "support/SimBench.h"

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>
#include <unistd.h>

using Quarvzt::Outcome;
using Quarvzt::Session;

namespace {

// Returns what the program wrote to its standard output. After 60 seconds without an end it
// returns a text saying so, which then shows up in the failed comparison, and leaves exitCode
// untouched; callers therefore start from -1 so that this cannot pass for success.
QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return "timed out: " + program.toUtf8();
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

// One line a packet: "write 0x50 10aa", "read 0x50 1011", "event 0x00000020",
// each with " # comment" where the packet has one.
QStringList tsharkRows(const QString &path, int *exitCode = nullptr)
{
    // The order of the -e options fixes the places in each line: f[0] event, f[1] address, f[2]
    // flags, f[3] data, f[4] comment. A new field belongs at the end, or the indices below shift.
    const QByteArray out = run(findProgram(QStringLiteral("tshark")),
                               {"-r", path, "-T", "fields", "-E", "separator=|", "-e", "i2c.event", "-e", "i2c.addr", "-e",
                                "i2c.flags", "-e", "data.data", "-e", "frame.comment"},
                               exitCode);
    QStringList rows;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split('|');
        // A filled event field marks an event; otherwise bit 0 of the flags tells a read from a
        // write. The data starts with the address byte, so data a010aa gives "10aa" after the
        // first two digits are dropped. trimmed removes the space left when there is no data.
        QString row = !f[0].isEmpty() ? QStringLiteral("event %1").arg(QString::fromLatin1(f[0]))
                                      : QStringLiteral("%1 %2 %3")
                                                .arg(f[2].toUInt(nullptr, 16) & 1 ? "read" : "write", QString::fromLatin1(f[1]),
                                                     QString::fromLatin1(f[3].mid(2))) // the data after the address byte
                                                .trimmed();
        // Only the text up to the next '|' arrives here, so a comment compared in these tests must
        // not contain one.
        if (f.size() > 4 && !f[4].isEmpty())
            row += QStringLiteral(" # ") + QString::fromUtf8(f[4]);
        rows << row;
    }
    return rows;
}

// sigrok-cli's I2C decoder on the VCD, a line each transaction.
QStringList sigrokRows(const QString &path)
{
    // The -A list limits the output to these kinds of annotation; others the decoder has would end
    // up as extra entries in the rows.
    const QByteArray out = run(findProgram(QStringLiteral("sigrok-cli")),
                               {"-I", "vcd", "-i", path, "-P", "i2c:scl=scl:sda=sda", "-A",
                                "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"});
    QStringList rows;
    QString row;
    for (const QByteArray &line : out.split('\n')) {
        // Cuts the decoder's name off the front. Everything after the first ": " is kept, so
        // "Address write: 50" stays whole, and a line without that separator gives nothing and is
        // skipped.
        const QString a = QString::fromLatin1(line).section(QLatin1String(": "), 1);
        if (a.isEmpty())
            continue;
        row += (row.isEmpty() ? QString() : QStringLiteral(", ")) + a;
        // Only a stop ends a row. A repeated start does not, so a write followed by a read without
        // a stop between them stays one row.
        if (a == QLatin1String("Stop")) {
            rows << row;
            row.clear();
        }
    }
    // A transaction without its stop is still returned, so that a file cut short shows up in the
    // comparison.
    if (!row.isEmpty())
        rows << row;
    return rows;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A session on the simulated adapter, recording into a file of that name in
// a folder of its own, its link open.
struct SimSession
{
    // The recording is attached before the link is opened, or the event for the opening would not
    // be in it. With no retries, one scripted answer leads to one outcome. The own address 0x6E is
    // in the eight-bit form; the tools show it without its lowest bit, as 0x37.
    explicit SimSession(const QString &name) : path(dir.filePath(name))
    {
        QString error;
        recording = std::make_unique<Quarvzt::SessionRecording>(session, Quarvzt::Recording::create(path, &error));
        session.setRetries(0);
        session.setTimeOutMs(500);
        // A QVERIFY in here would only leave the constructor, so the result is kept for the test
        // to check.
        opened = session.open(1, 0x6E);
    }
    // The cast holds because session is built with a SimulatedPort below; the two have to be
    // changed together.
    Quarvzt::SimulatedPort &sim() { return *static_cast<Quarvzt::SimulatedPort *>(session.port()); }

    // The order of these members matters. path is built from dir, so dir must come first. They are
    // destroyed from the last to the first, so the recording goes before the session it was built
    // on, and the folder goes after both.
    QTemporaryDir dir;
    const QString path;
    Session session{std::make_unique<Quarvzt::SimulatedPort>()};
    std::unique_ptr<Quarvzt::SessionRecording> recording;
    bool opened = false;
};

// Stops at the first tool not found and writes missing only then.
bool haveTools(QString *missing)
{
    for (const char *tool : {"tshark", "sigrok-cli"}) {
        if (findProgram(QLatin1String(tool)).isEmpty()) {
            *missing = QStringLiteral("%1 is missing (./test.sh installs it from Debian)").arg(QLatin1String(tool));
            return false;
        }
    }
    return true;
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionAsTsharkReadsIt();
    void sessionAsSigrokDecodesIt();
    void namesAndFilesRefused_data();
    void namesAndFilesRefused();
    void consoleRunAsTheSimulatorSawIt();
    void fullDiskLeavesWholeRecords();
};

// When this slot fails, Qt Test runs none of the others, so a missing tool gives one clear failure
// rather than one for each test.
void TestRecording::initTestCase()
{
    QString missing;
    QVERIFY2(haveTools(&missing), qPrintable(missing));
}

// Every kind of transaction and event, with addresses, directions and data.
void TestRecording::sessionAsTsharkReadsIt()
{
    SimSession s(QStringLiteral("session.pcapng"));
    QVERIFY(s.opened);
    const QString path = s.path;
    // The expected data follows from this write. It puts aa and bb at 10 and 11 of the simulated
    // memory, whose untouched cells read back as their own address, so three bytes from 10 are aa
    // bb 12. The next read names no address and goes on from there with 13 14.
    QVERIFY(s.session.write(0xA0, QByteArray::fromHex("10aabb")).ok());
    QCOMPARE(s.session.writeRead(0xA0, QByteArray::fromHex("10"), 3).data, QByteArray::fromHex("aabb12"));
    QCOMPARE(s.session.read(0xA0, 2).data, QByteArray::fromHex("1314"));
    // 0xA2 is address 0x51, where nothing answers.
    QCOMPARE(s.session.read(0xA2, 1).status, Outcome::Status::NotAcknowledged);
    // Replaces the adapter's next answer, since a healthy simulated bus would not be busy by
    // itself. The bus error below is brought about in the same way.
    s.sim().adapter().scriptedAnswers = {"/I81"};
    QCOMPARE(s.session.write(0xA0, QByteArray::fromHex("20")).status, Outcome::Status::Busy);
    s.sim().adapter().scriptedAnswers = {"/I84"};
    QCOMPARE(s.session.writeRead(0xA0, QByteArray::fromHex("20"), 1).status, Outcome::Status::BusError);
    // The other master: a write to our own address, a general call, a read of us.
    QStringList others;
    // Notes each event as it reaches the session, in the form tsharkRows gives. The other master's
    // timing is not fixed, so these rows cannot be written down beforehand.
    connect(&s.session, &Session::slaveEvent, this, [&](const Quarvzt::SlaveEvent &e) {
        using K = Quarvzt::SlaveEvent::Kind;
        if (e.kind == K::SlaveReceive)
            others << QStringLiteral("write 0x37 ") + hex(e.data);
        else if (e.kind == K::GeneralCall)
            others << QStringLiteral("write 0x00 ") + hex(e.data);
        else if (e.kind == K::SlaveTransmitRequest)
            others << QStringLiteral("read 0x37 ") + hex(e.data);
    });
    s.session.setSlaveData(QByteArray::fromHex("5a"));
    s.sim().setBusEvents(20);
    // The comma expression listens for 20 ms at each try and then looks at the count, so the
    // session keeps taking in events while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT((s.session.listen(20), others.size() >= 3), 3000);
    s.sim().setBusEvents(0);
    // The simulated port has no device to unplug, so the signal is raised by hand with the texts
    // the last event should carry.
    emit s.session.portLost(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("unplugged"));

    // Addresses are in the seven-bit form: 0xA0 becomes 0x50. A write then read that works takes
    // two packets, one for each direction; the one that met a bus error takes a single packet with
    // the reason as its comment.
    QStringList expected{
            "event 0x00000010 # the link is open on Comm Port 1, own address 0x37",
            "write 0x50 10aabb",
            "write 0x50 10",
            "read 0x50 aabb12",
            "read 0x50 1314",
            "read 0x51 # not acknowledged (/SNA)",
            "write 0x50 20 # busy (/I81)",
            "write 0x50 20 # bus error (/I84) (a write then a read)",
    };
    expected << others;
    expected << "event 0x00000020 # the device /dev/ttyUSB0 went away (unplugged)";
    int code = -1;
    // The session and its recording are still alive here, so the packets must already have reached
    // the file without a close.
    QCOMPARE(tsharkRows(path, &code), expected);
    QCOMPARE(code, 0);
    // Wireshark's own filter finds the reads of 0x50.
    const QByteArray filtered = run(findProgram(QStringLiteral("tshark")), {"-r", path, "-Y", "i2c.addr == 0x50 && i2c.flags & 1", "-T",
                                                              "fields", "-e", "frame.number"});
    // Counting from 1, the opening event is packet 1 and the two writes are 2 and 3, which leaves
    // the reads of 0x50 at 4 and 5. The refused read went to 0x51 and is not matched.
    QCOMPARE(filtered, QByteArray("4\n5\n"));
}

// Starts, stops, acknowledge bits and NACKs; what did not reach the lines
// (busy) is not drawn.
void TestRecording::sessionAsSigrokDecodesIt()
{
    SimSession s(QStringLiteral("session.vcd"));
    QVERIFY(s.opened);
    const QString path = s.path;
    QVERIFY(s.session.write(0xA0, QByteArray::fromHex("10aa")).ok());
    s.sim().adapter().scriptedAnswers = {"/I81"};
    // This write must leave no trace: five transactions are asked for, and the decoder has to show
    // four rows.
    QCOMPARE(s.session.write(0xA0, QByteArray::fromHex("20")).status, Outcome::Status::Busy);
    // The aa written above comes back from cell 10, and the untouched cell 11 gives its own
    // address.
    QCOMPARE(s.session.writeRead(0xA0, QByteArray::fromHex("10"), 2).data, QByteArray::fromHex("aa11"));
    QCOMPARE(s.session.read(0xA2, 1).status, Outcome::Status::NotAcknowledged);
    // 0x4E is address 0x27, which answers, unlike 0x51 above; the decoder shows the byte it gave
    // as FF.
    QCOMPARE(s.session.read(0x4E, 1).data.size(), 1);
    // The last byte of a read is followed by a NACK even when all went well, since that is how the
    // reading side ends the transfer.
    QCOMPARE(sigrokRows(path),
             (QStringList{"Start, Write, Address write: 50, ACK, Data write: 10, ACK, Data write: AA, ACK, Stop",
                          "Start, Write, Address write: 50, ACK, Data write: 10, ACK, Start repeat, Read, Address read: 50, ACK, "
                          "Data read: AA, ACK, Data read: 11, NACK, Stop",
                          "Start, Read, Address read: 51, NACK, Stop",
                          "Start, Read, Address read: 27, ACK, Data read: FF, NACK, Stop"}));
    // The memory's own decoder, stacked on it.
    const QByteArray memory = run(findProgram(QStringLiteral("sigrok-cli")), {"-I", "vcd", "-i", path, "-P",
                                                                 "i2c:scl=scl:sda=sda,i2cfilter:address=0x50,eeprom24xx",
                                                                 "-A", "eeprom24xx=ops"});
    QVERIFY2(memory.contains("Sequential random read (addr=10, 2 bytes): AA 11"), memory.constData());
}

void TestRecording::namesAndFilesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("systemErrno");
    // The @ stands for the temporary folder, whose name is known only when the test runs. A
    // refused extension is no system error, so its errno is 0.
    QTest::newRow("another extension") << "run.txt" << "@/run.txt: a recording is a .pcapng (for Wireshark) or a .vcd (for sigrok)" << 0;
    QTest::newRow("a folder that is not there") << "none/run.pcapng" << "cannot write @/none/run.pcapng: No such file or directory" << ENOENT;
}

void TestRecording::namesAndFilesRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(int, systemErrno);
    QTemporaryDir dir;
    QString said;
    // Starting from -1 shows that create sets the value itself, to 0 as well.
    int e = -1;
    QVERIFY(!Quarvzt::Recording::create(dir.filePath(name), &said, &e));
    QCOMPARE(said, QString(error).replace('@', dir.path()));
    QCOMPARE(e, systemErrno);
}

// The console's own recording (--record, as the programs take it) of an Auto
// Repeat run with the other master active, then the port lost: packet by
// packet what the simulator logged of its side of the conversation.
void TestRecording::consoleRunAsTheSimulatorSawIt()
{
    // The order of the set-up counts: the recording is opened, then follows the console's model,
    // and the transcript is hooked up, all before the link opens. Both sides thus have the
    // conversation from its first line.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.pcapng"));
    QCommandLineParser parser;
    RecordOption option;
    option.addTo(parser);
    QVERIFY(parser.parse({"quarvzt-console", "--record", path}));
    QVERIFY(option.open(parser, "quarvzt-console"));

    SimBench b;
    option.follow(b.form->model(), "quarvzt-console");
    // Guards transcript, which the callback appends to while the test counts and reads it.
    std::mutex lock;
    std::vector<PtySimulator::TranscriptEntry> transcript;
    b.sim->setOnTranscript([&](const PtySimulator::TranscriptEntry &e) {
        const std::lock_guard<std::mutex> hold(lock);
        transcript.push_back(e);
    });
    QVERIFY(b.open());
    b.sim->setBusEvents(40);
    b.form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b.form->ui().MasterTxRxBtn, Qt::LeftButton);
    // Counts the answers so far. It takes the lock itself, and the mutex is not recursive, so it
    // must not be called while the test holds that lock.
    const auto answers = [&] {
        const std::lock_guard<std::mutex> hold(lock);
        return std::count_if(transcript.begin(), transcript.end(),
                             [](const PtySimulator::TranscriptEntry &e) { return e.text.startsWith("/MRC"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answers() >= 10, 10000);
    // Read while it grows: whole packets only, however far it has come.
    int code = -1;
    const QStringList growing = tsharkRows(path, &code);
    QCOMPARE(code, 0);
    QVERIFY(growing.size() >= 10);
    QTRY_VERIFY_WITH_TIMEOUT(answers() >= 30, 10000);
    // First the repeating stops, then the other master, and what is still under way gets 300 ms to
    // finish. Only then is the device closed; an operation cut off in the middle could be in one
    // account and not in the other.
    b.form->ui().AutoRepeat->setChecked(false);
    b.sim->setBusEvents(0);
    QTest::qWait(300); // the last operation's answer, and any request's
    b.sim->closeDevice();
    QTRY_VERIFY_WITH_TIMEOUT(b.form->ui().StatusBox->text().contains(QLatin1String("Lost")), 3000);

    // The simulator's side, read as the recording should have it.
    QStringList expected;
    QByteArray wrote;
    QString destination;
    bool transmitThenReceive = false;
    // Held to the end of the test, after the last use of answers.
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto &e : transcript) {
        const QByteArray line = e.text.chopped(1);
        QByteArray data;
        if (line.startsWith("/D")) {
            // "/DA0" gives 0xA0, shifted right by one 0x50, written with two digits as "0x50". The
            // transmit flag is cleared with it, so a receive that follows on its own is not given
            // the bytes of an earlier transmit.
            destination = QStringLiteral("0x%1").arg(line.mid(2).toUInt(nullptr, 16) >> 1, 2, 16, QLatin1Char('0'));
            transmitThenReceive = false;
        } else if (line.startsWith("/*T") && Session::parseBytes(line.mid(3), &data)) {
            // The bytes are only kept here. The write row is added when the /MRC answer arrives,
            // just before the read row, so an operation that got no such answer adds neither.
            wrote = data;
            transmitThenReceive = true;
        } else if (line == "/OCC") {
            expected << "event 0x00000010 # the link is open on Comm Port 1";
        } else if (line.startsWith("/MRC") && Session::parseBytes(line.mid(4), &data)) {
            if (transmitThenReceive)
                expected << QStringLiteral("write %1 %2").arg(destination, hex(wrote));
            expected << QStringLiteral("read %1 %2").arg(destination, hex(data));
        } else if (line.startsWith("/SRC") && Session::parseBytes(line.mid(4), &data)) {
            expected << QStringLiteral("write 0x37 ") + hex(data);
        } else if (line.startsWith("/GRC") && Session::parseBytes(line.mid(4), &data)) {
            expected << QStringLiteral("write 0x00 ") + hex(data);
        } else if (line == "/STR") {
            expected << QStringLiteral("read 0x37 000102"); // the console's slave data
        }
    }
    expected << QStringLiteral("event 0x00000020 # ") + b.form->ui().StatusBox->text();
    // The comparison below would also hold if the other master had done nothing, so each kind of
    // its traffic must have occurred at least once.
    for (const char *kind : {"write 0x37", "write 0x00", "read 0x37 "})
        QVERIFY2(!expected.filter(QLatin1String(kind)).isEmpty(), kind);
    QCOMPARE(tsharkRows(path), expected);
}

// A small file system that fills up: the recording ends with a message, the
// tool's exit code says so, and the file reads cleanly up to its last record.
void TestRecording::fullDiskLeavesWholeRecords()
{
    // Runs the recording tool in a mount namespace of its own, on a file system of 16 KB, and then
    // compares the number of records it says it wrote with the number tshark can read.
    const QString unshare = findProgram(QStringLiteral("unshare"));
    if (unshare.isEmpty() || ::geteuid() != 0)
        QSKIP("needs root, for a file system of its own in a mount namespace");
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    // $1 is the small folder, $2 the tool and $3 the copy to keep. The mount ends with the
    // namespace, so the file has to be copied out inside the script. rc is saved first because cp
    // would replace $?, and 99 sets a failed mount apart from the tool's own codes.
    const QString script = QStringLiteral(
            "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\n"
            "\"$2\" --port sim --record \"$1/run.pcapng\" repeat get 0x50 --count 2000 --period 0 >/dev/null\n"
            "rc=$?\n"
            "cp \"$1/run.pcapng\" \"$3\"\n"
            "exit $rc\n");
    QProcess p;
    // The second "sh" fills $0, so that the folder after it becomes $1.
    p.start(unshare, {"--mount", "--propagation", "private", "sh", "-c", script, "sh", small,
                                        QStringLiteral(QUARVZT_I2C), dir.filePath(QStringLiteral("kept.pcapng"))});
    QVERIFY2(p.waitForFinished(60000), "the run on a full disk did not end within 60 s");
    if (p.exitCode() == 99)
        QSKIP("no tmpfs could be mounted here");
    const QString said = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 7);
    // Anchored at both ends, so this message must be all the tool wrote to its error output. The
    // captured number is the count of records.
    const QRegularExpression stopped(QStringLiteral("^quarvzt-i2c: the recording .*run\\.pcapng stopped after (\\d+) records: "
                                                    "No space left on device\\n$"));
    const QRegularExpressionMatch m = stopped.match(said);
    QVERIFY2(m.hasMatch(), qPrintable(said));
    int code = -1;
    const QStringList rows = tsharkRows(dir.filePath(QStringLiteral("kept.pcapng")), &code);
    QCOMPARE(code, 0);
    // Equal counts show that no record was lost and that no part of one was left at the end.
    QCOMPARE(rows.size(), m.captured(1).toInt());
    // A recording that stopped almost at once could pass the count above; this makes sure that the
    // disk filled up during the run.
    QVERIFY(rows.size() > 50);
    QVERIFY2(rows.last().startsWith(QLatin1String("read 0x50 ")), qPrintable(rows.last()));
}

// Unlike a test of the port alone, this one shows the console's window, so it needs the full
// application object.
QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
