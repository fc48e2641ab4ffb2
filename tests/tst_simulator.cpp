/*
 * Checks the simulated adapter at three depths. Most tests feed command bytes straight to an
 * AdapterModel in memory, or drive its display and sensor models directly, and compare the answers
 * byte for byte. Others go through PtySimulator and read the far end of its line with HostEnd,
 * where timing and the cutting of data into reads matter too. The last starts the simulator as a
 * program of its own and opens it through the console's SerialCommControl. Each test or data row
 * builds fresh objects, but within a test the model keeps its state from one feed to the next, so
 * the order of the commands counts.
 */
#include "platform/SerialCommControl.h"
#include <QProcess>
#include "AdapterModel.h"
#include "Bme280.h"
#include "Ssd1306.h"
#include "PtySimulator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Hands the model one byte at a time, as a serial line would, and joins whatever each byte brings
// out. Bytes that do not complete a command add nothing, so the result holds the answers alone, in
// order.
QByteArray feed(AdapterModel &m, const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes)
        out += m.take(c);
    return out;
}

// The console's end of the simulator's line, opened raw.
class HostEnd
{
public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal; O_NONBLOCK lets a
    // read with nothing waiting return at once instead of hanging the test.
    explicit HostEnd(const QString &path) : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        // In a terminal's default mode the carriage return ending an answer would arrive as a
        // newline, and answers would be echoed back to the simulator as if the host had sent them.
        // Raw mode turns both off.
        termios t;
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~HostEnd() { ::close(m_fd); }
    // A short write counts as a failure. QCOMPARE returns only from this helper, so the calling
    // test still runs on after it.
    void write(const QByteArray &b) { QCOMPARE(::write(m_fd, b.constData(), size_t(b.size())), ssize_t(b.size())); }
    // Reads until count bytes came; gives each read separately.
    QList<QByteArray> reads(int count, int timeoutMs = 2000)
    {
        QList<QByteArray> got;
        int total = 0;
        QElapsedTimer clock;
        clock.start();
        // Gives up at the timeout and returns what came, so a missing answer shows in the caller's
        // comparison. More than count bytes may be returned, as a read takes all that is waiting,
        // up to the buffer's size.
        while (total < count && clock.elapsed() < timeoutMs) {
            // Waits in slices of 50 ms so that the deadline above is looked at again even when
            // nothing arrives.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                got << QByteArray(buf, int(n));
                total += int(n);
            }
        }
        return got;
    }

private:
    int m_fd;
};
} // namespace

// Qt Test runs each private slot as a test; one whose name ends in _data fills the table from
// which the slot of the same name is run, once for each row.
class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void scriptedAndSilent();
    void eepromPointer();
    void displayAddressingModes_data();
    void displayAddressingModes();
    void displayPictureIsTheRam();
    void sensorRegisters();
    void sensorClimateTakesItsRange_data();
    void sensorClimateTakesItsRange();
    void contentionOnRequest();
    void busMasterHonoursOwnAddress_data();
    void busMasterHonoursOwnAddress();
    void recordsWhatItReceives();
    void pacedAnswerTakesItsWireTime();
    void splitAnswerComesInPieces();
    void simulatorOnItsOwnCanBeOpened();
};

void TestSimulator::answers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");

    // The three 0x12 bytes and the /I command bring no answer; only /O does.
    QTest::newRow("open sequence") << QByteArray("\x12\x12\x12/I6E\r/O\r") << QByteArray("/OCC\r");
    QTest::newRow("close") << QByteArray("/C\r") << QByteArray("/CCC\r");
    QTest::newRow("master transmit") << QByteArray("/D4E\r/T~00~01~02\r") << QByteArray("/MTC\r");
    QTest::newRow("expander returns last byte") << QByteArray("/D4E\r/T~5A\r/R2\r") << QByteArray("/MTC\r/MRC~5A~5A\r");
    // The starred transmit holds back its own /MTC, and the receive after it answers for both.
    QTest::newRow("transmit then receive, one answer") << QByteArray("/D4E\r/*T~33\r/R1\r") << QByteArray("/MRC~33\r");
    QTest::newRow("no device at address") << QByteArray("/D20\r/T~01\r") << QByteArray("/SNA\r");
    QTest::newRow("malformed data") << QByteArray("/D4E\r/T~0G\r") << QByteArray("/I89\r");
    QTest::newRow("slave transmit without a request") << QByteArray("/S~01\r") << QByteArray("/I8A\r");
    // A new EEPROM's cells hold their own addresses, so the eight bytes count up from 00.
    QTest::newRow("variable-length read from the EEPROM") << QByteArray("/DA0\r/R0\r") << QByteArray("/MRC~00~01~02~03~04~05~06~07\r");
    QTest::newRow("unknown command") << QByteArray("/X\r") << QByteArray("/I8F\r");
    // The 0x12 arrives after /O but before its carriage return, so /O is forgotten and only /C is
    // answered.
    QTest::newRow("reset drops a half command") << QByteArray("/O\x12/C\r") << QByteArray("/CCC\r");
}

void TestSimulator::answers()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    AdapterModel m;
    QCOMPARE(feed(m, input), output);
}

void TestSimulator::scriptedAndSilent()
{
    AdapterModel m;
    m.scriptedAnswers = {"/I81", "/I83"};
    // Scripted answers are used up one for each transmit, while /D4E takes none. The third
    // transmit finds the list empty and gets the ordinary answer.
    QCOMPARE(feed(m, "/D4E\r/T~01\r/T~01\r/T~01\r"), QByteArray("/I81\r/I83\r/MTC\r"));
    m.silent = true;
    QCOMPARE(feed(m, "/O\r/T~01\r"), QByteArray());
}

void TestSimulator::eepromPointer()
{
    AdapterModel m;
    // The first byte written sets the pointer and the rest are stored from there: AA at 0x10, BB
    // at 0x11.
    QCOMPARE(feed(m, "/DA0\r/T~10~AA~BB\r"), QByteArray("/MTC\r"));
    // A write of the address alone moves the pointer without storing. Three bytes then read AA, BB
    // and the untouched cell 0x12, and the next read goes on at 0x13.
    QCOMPARE(feed(m, "/T~10\r/R3\r"), QByteArray("/MTC\r/MRC~AA~BB~12\r"));
    QCOMPARE(feed(m, "/R1\r"), QByteArray("/MRC~13\r"));
}

// Where each data byte lands, as the SSD1306's datasheet has it: rows are
// the writes (a control byte first), then the dots expected set (x, y).
void TestSimulator::displayAddressingModes_data()
{
    // Each data byte is a column of eight dots, lowest bit on top. In the first row B2 picks page
    // 2, and 0F with 17 gives column 0x7F. The byte 01 then lights x 127 at y 16, and 02, after
    // the wrap to column 0, lights y 17.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QPoint>>("dots");
    // Page mode (as after reset): a page's columns, back to its start at the end.
    QTest::newRow("page mode from column 0x7F wraps in the page")
            << QList<QByteArray>{QByteArray("\x00\xB2\x0F\x17", 4), QByteArray("\x40\x01\x02", 3)}
            << QList<QPoint>{{127, 16}, {0, 17}};
    // Horizontal: along the column range, then the next page of the range.
    QTest::newRow("horizontal mode in a window")
            << QList<QByteArray>{QByteArray("\x00\x20\x00\x21\x10\x11\x22\x01\x02", 9), QByteArray("\x40\x01\x01\x80", 4)}
            << QList<QPoint>{{16, 8}, {17, 8}, {16, 23}};
    // Vertical: down the page range, then the next column.
    QTest::newRow("vertical mode")
            << QList<QByteArray>{QByteArray("\x00\x20\x01\x21\x05\x06\x22\x06\x07", 9), QByteArray("\x40\x01\x80\x01", 4)}
            << QList<QPoint>{{5, 48}, {5, 63}, {6, 48}};
    // Co set: one byte, then another control byte.
    QTest::newRow("one command then data in one write")
            << QList<QByteArray>{QByteArray("\x80\xB7\x80\x10\x40\xFF", 6)}
            << QList<QPoint>{{0, 56}, {0, 57}, {0, 58}, {0, 59}, {0, 60}, {0, 61}, {0, 62}, {0, 63}};
    // A command's arguments may come in the next write.
    QTest::newRow("arguments across writes")
            << QList<QByteArray>{QByteArray("\x00\x20", 2), QByteArray("\x00\x00\x21", 3), QByteArray("\x00\x7F\x7F", 3),
                                 QByteArray("\x40\x01\x01", 3)}
            << QList<QPoint>{{127, 0}, {127, 8}};
}

void TestSimulator::displayAddressingModes()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QPoint>, dots);
    Ssd1306 display;
    for (const QByteArray &w : writes)
        display.write(w);
    // Every dot of the screen is looked at, so one lit in the wrong place fails the test as surely
    // as one missing.
    QList<QPoint> lit;
    for (int y = 0; y < Ssd1306::kPages * 8; ++y)
        for (int x = 0; x < Ssd1306::kWidth; ++x)
            if (display.dot(x, y))
                lit << QPoint(x, y);
    // The lists are compared place by place, so the expected dots are put in the order of the
    // scan: by row, then by column.
    std::sort(dots.begin(), dots.end(), [](QPoint a, QPoint b) { return std::make_pair(a.y(), a.x()) < std::make_pair(b.y(), b.x()); });
    QCOMPARE(lit, dots);
}

void TestSimulator::displayPictureIsTheRam()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("display.pbm"));
    AdapterModel m;
    m.display().setPictureFile(file);
    QCOMPARE(feed(m, "/D78\r/T~00~AF\r"), QByteArray("/MTC\r"));
    QVERIFY2(!QFile::exists(file), "a picture before any data");
    // 0x40 marks what follows as data. 0x81 has bits 0 and 7 set, so in column 0 the dots at y 0
    // and y 7 are lit, white in the picture, and those between stay black.
    QCOMPARE(feed(m, "/T~40~81\r/R1\r"), QByteArray("/MTC\r/MRC~00\r")); // the status: display on
    QImage picture;
    QVERIFY(picture.load(file, "PBM"));
    QCOMPARE(picture.size(), QSize(128, 64));
    QCOMPARE(QColor(picture.pixel(0, 0)), QColor(Qt::white));
    QCOMPARE(QColor(picture.pixel(0, 7)), QColor(Qt::white));
    QCOMPARE(QColor(picture.pixel(0, 1)), QColor(Qt::black));
    QCOMPARE(QColor(picture.pixel(1, 0)), QColor(Qt::black));
}

void TestSimulator::sensorRegisters()
{
    AdapterModel m;
    // The chip id; the readings not taken yet.
    QCOMPARE(feed(m, "/DEC\r/*T~D0\r/R1\r"), QByteArray("/MRC~60\r"));
    QCOMPARE(feed(m, "/*T~F7\r/R8\r"), QByteArray("/MRC~80~00~00~80~00~00~80~00\r"));
    // Forced mode, temperature alone: a measurement, then sleep again.
    m.sensor().setClimate({20.0, 1000.0, 50.0});
    // 0x21 asks for temperature once, no pressure, and forced mode. It reads back as 0x20 because
    // the mode bits return to sleep after the measurement.
    QCOMPARE(feed(m, "/T~F4~21\r/*T~F4\r/R1\r"), QByteArray("/MTC\r/MRC~20\r"));
    const QByteArray readings = feed(m, "/*T~F7\r/R8\r");
    // Skips the four characters of /MRC and takes eight bytes of three characters each, such as
    // ~80.
    const auto bytes = AdapterModel::parseBytes(readings.mid(4, 24));
    QVERIFY(bytes && bytes->size() == 8);
    // Where char is signed, 0x80 would otherwise become a negative number and spoil the shifts
    // below.
    const auto u = [&](int i) { return int(static_cast<unsigned char>(bytes->at(i))); };
    QCOMPARE((u(0) << 12) | (u(1) << 4) | (u(2) >> 4), 0x80000); // pressure not taken
    const int rawT = (u(3) << 12) | (u(4) << 4) | (u(5) >> 4);
    QVERIFY2(std::abs(m.sensor().temperatureOf(rawT) - 20.0) < 0.001, qPrintable(QString::number(m.sensor().temperatureOf(rawT))));
    QCOMPARE((u(6) << 8) | u(7), 0x8000); // humidity not taken (ctrl_hum 0)
    // Reading on past 0xFF wraps to 0x00; the reset word puts everything back.
    QCOMPARE(feed(m, "/*T~FF\r/R2\r"), QByteArray("/MRC~00~00\r"));
    // The temperature registers held a measurement until now; their return to 80 00 00 shows that
    // the reset took effect.
    QCOMPARE(feed(m, "/T~E0~B6\r/*T~FA\r/R3\r"), QByteArray("/MTC\r/MRC~80~00~00\r"));
}

void TestSimulator::sensorClimateTakesItsRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a room") << "21.5,1002,48" << true;
    // The lower limits themselves are accepted.
    QTest::newRow("its coldest and lowest") << "-40,300,0" << true;
    QTest::newRow("hotter than it goes") << "85.1,1000,50" << false;
    QTest::newRow("two values") << "20,1000" << false;
    QTest::newRow("not a number") << "20,high,50" << false;
}

void TestSimulator::sensorClimateTakesItsRange()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QString error;
    QCOMPARE(Bme280::parseClimate(text, &error).has_value(), taken);
    // The error text must be empty exactly when a climate is returned, so a refusal always comes
    // with a reason.
    QCOMPARE(error.isEmpty(), taken);
}

void TestSimulator::contentionOnRequest()
{
    AdapterModel m;
    m.contentionEvery = 2;
    // Every second bus operation fails: the second transmit with /I81, the second receive with
    // /I83. The starred transmit and its receive count as one, the fifth, and so succeed.
    QCOMPARE(feed(m, "/D4E\r/T~01\r/T~01\r/R1\r/R1\r/*T~02\r/R1\r"),
             QByteArray("/MTC\r/I81\r/MRC~01\r/I83\r/MRC~02\r"));
}

void TestSimulator::busMasterHonoursOwnAddress_data()
{
    QTest::addColumn<QByteArray>("own");
    QTest::addColumn<QByteArray>("events");
    QTest::newRow("addressed: slave data, general call, transmit request")
            << QByteArray("6E") << QByteArray("/SRC~12~34~56\r/GRC~02\r/STR\r/SRC~12~34~56\r");
    QTest::newRow("lower case own address is the same address") << QByteArray("6e") << QByteArray("/SRC~12~34~56\r/GRC~02\r/STR\r/SRC~12~34~56\r");
    QTest::newRow("other own address: general call only") << QByteArray("70") << QByteArray("/GRC~02\r");
}

void TestSimulator::busMasterHonoursOwnAddress()
{
    QFETCH(QByteArray, own);
    QFETCH(QByteArray, events);
    AdapterModel m;
    QVERIFY(m.nextBusEvent().isEmpty()); // link not open yet
    feed(m, "/I" + own + "\r/O\r");
    QByteArray got;
    // Four calls go once round the three events and back to the first. With own address 70 the
    // slave events come out empty, which leaves the general call alone.
    for (int i = 0; i < 4; ++i)
        got += m.nextBusEvent();
    QCOMPARE(got, events);
    // One transmit request allows one /S. The second finds no request left and is refused.
    if (events.contains("/STR"))
        QCOMPARE(feed(m, "/S~AA\r/S~AA\r"), QByteArray("/STC\r/I8A\r"));
}

void TestSimulator::recordsWhatItReceives()
{
    PtySimulator sim;
    QVERIFY(sim.isOpen());
    HostEnd host(sim.devicePath());
    // The writes are cut across the commands on purpose: the simulator must join /I6 and E into
    // one command, and take the lone 0x12 as one without a carriage return.
    host.write("\x12");
    host.write("/I6");
    host.write("E\r/O\r");
    QVERIFY(sim.waitForCommands(3, 2000));
    const auto commands = sim.commands();
    QCOMPARE(commands[0].text, QByteArray("\x12"));
    QCOMPARE(commands[1].text, QByteArray("/I6E\r"));
    QCOMPARE(commands[2].text, QByteArray("/O\r"));
    QVERIFY(commands[1].firstByteNs <= commands[1].lastByteNs);
    QCOMPARE(host.reads(5).join(), QByteArray("/OCC\r"));
    QCOMPARE(sim.receivedBytes(), QByteArray("\x12/I6E\r/O\r"));
}

void TestSimulator::pacedAnswerTakesItsWireTime()
{
    PtySimulator sim;
    sim.setPacing(true);
    HostEnd host(sim.devicePath());
    const QByteArray line = "/SRC~01~02~03~04~05~06~07~08\r"; // 30 bytes: 15.6 ms at 19200 baud
    QElapsedTimer clock;
    clock.start();
    sim.send(line);
    QCOMPARE(host.reads(int(line.size())).join(), line);
    const double ms = clock.nsecsElapsed() / 1e6;
    // Only a lower bound is checked, since a busy machine can make the line slower but never
    // faster than its baud rate. Unpaced, a pseudo-terminal would pass the bytes on almost at
    // once.
    QVERIFY2(ms >= 15.0, qPrintable(QStringLiteral("30 bytes took %1 ms").arg(ms)));
}

void TestSimulator::splitAnswerComesInPieces()
{
    PtySimulator sim;
    sim.setSplit(3, 20);
    HostEnd host(sim.devicePath());
    sim.send("/SRC~01\r");
    const QList<QByteArray> reads = host.reads(8);
    QCOMPARE(reads.join(), QByteArray("/SRC~01\r"));
    // The joined text alone would also match an answer sent whole; the number of separate reads
    // shows that it was split.
    QVERIFY2(reads.size() >= 3, qPrintable(QStringLiteral("%1 reads").arg(reads.size())));
}

// The simulator program holds nothing of the device side, so the console's
// port takes it as free; it goes on after the console lets go and comes back.
void TestSimulator::simulatorOnItsOwnCanBeOpened()
{
    QProcess program;
    // Events sent unasked would mix with the answer, which is compared exactly below.
    program.start(QStringLiteral(QUARVZT_SIM_PROGRAM), {QStringLiteral("--bus-events"), QStringLiteral("0")});
    QVERIFY2(program.waitForReadyRead(5000), "the simulator printed nothing");
    const QByteArray first = program.readLine().trimmed();
    QVERIFY2(first.startsWith("Quarv/ZT simulator on /dev/"), first.constData());
    const QString device = QString::fromLocal8Bit(first.mid(first.indexOf("/dev/")));

    // The lookup gives the simulator's device for whatever number it is asked, so the port number
    // set next picks nothing.
    SerialCommControl port([device](int) { return PortLookup{device, QString()}; });
    port.setCommPort(1);
    port.setLineSettings(LineSettings::adapter());
    QByteArray got;
    connect(&port, &CommControl::Received, this, [&](const QByteArray &bytes) { got += bytes; });
    for (int round = 0; round < 2; ++round) {
        got.clear();
        QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
        for (const QByteArray &w : {QByteArray("\x12"), QByteArray("\x12"), QByteArray("\x12"), QByteArray("/I6E\r"), QByteArray("/O\r")})
            port.Output(w);
        // The wait runs the event loop, which brings in the port's bytes; the exact comparison
        // after it then rules out echoes and second answers.
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("/OCC\r"), 3000);
        QCOMPARE(got, QByteArray("/OCC\r"));
        QVERIFY(port.setPortOpen(false));
        QTest::qWait(100);
    }
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    const QByteArray log = program.readAll();
    // Read after the program has ended, so the log is complete: one /O from each round.
    QCOMPARE(log.count("<- /O<CR>"), 2);
}

// No window is needed, as QImage and QColor work without a GUI application.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
