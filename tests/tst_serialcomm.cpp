#include "platform/SerialCommControl.h"
#include "Pty.h"
#include "support/PortSetup.h"
#include "PtySimulator.h"
#include "Measure.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Commands that differ from each other, so a lost, repeated or reordered one shows.
QByteArray numberedCommand(int i)
{
    return QStringLiteral("/S~%1~%2\r").arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0')).arg(i & 0xff, 2, 16, QLatin1Char('0')).toUpper().toLatin1();
}

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // large blocks are mapped on their own
}

// The tty's exclusive mode as another descriptor of the device sees it: 1
// set, 0 clear, -1 when it cannot be read.
int exclusiveMode(int fd)
{
#ifdef TIOCGEXCL
    int set = 0;
    return ::ioctl(fd, TIOCGEXCL, &set) == 0 ? (set ? 1 : 0) : -1;
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

QByteArray allBytesButFlowControl()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x11 && b != 0x13)
            bytes += char(b);
    }
    return bytes;
}
} // namespace

class TestSerialComm : public QObject
{
    Q_OBJECT

private slots:
    void deviceSeesLineSettings();
    void everyByteLeavesUnchanged();
    void everyByteArrivesUnchanged();
    void outputLeavesBeforeReturning();
    void closedPortReadsNothingAndDropsWrites();
    void openFailsCleanly_data();
    void openFailsCleanly();
    void farSideClosedEndsInClosedPort();
    void heldLineKeepsEveryCommand();
    void heldQueueGrowsWithWhatIsQueued();
    void heldQueueHasABound();
    void closeEndsOutputBetweenCommands();
    void closeFinishesCommandBehindFullBuffer_data();
    void closeFinishesCommandBehindFullBuffer();
    void exclusiveModeGoesWithThePort_data();
    void exclusiveModeGoesWithThePort();
};

void TestSerialComm::deviceSeesLineSettings()
{
    Pty pty;
    QVERIFY(pty.isOpen());
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));

    const termios t = pty.deviceSettings();
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    QCOMPARE(cfgetispeed(&t), speed_t(B19200));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));
    QVERIFY(t.c_iflag & IXON);
    QVERIFY(t.c_iflag & IXOFF);
    QCOMPARE(t.c_iflag & IXANY, tcflag_t(0)); // only XON restarts held output
    QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
}

void TestSerialComm::everyByteLeavesUnchanged()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));

    const QByteArray bytes = allBytesButFlowControl();
    port.Output(bytes);
    QCOMPARE(pty.readExactly(int(bytes.size())), bytes);
}

void TestSerialComm::everyByteArrivesUnchanged()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));
    QByteArray got;
    int arrivals = 0;
    connect(&port, &CommControl::Received, this, [&](const QByteArray &bytes) {
        got += bytes;
        ++arrivals;
    });

    const QByteArray bytes = allBytesButFlowControl();
    pty.write(bytes);
    QTRY_VERIFY2_WITH_TIMEOUT(got.size() >= bytes.size(), "not every byte arrived", 3000);
    QVERIFY(arrivals >= 1);
    QCOMPARE(got, bytes);
}

// The adapter needs the pause after the reset command to be a pause on the
// line, so each write must have left when Output returns.
void TestSerialComm::outputLeavesBeforeReturning()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));

    for (const QByteArray &write : {QByteArray("\x12"), QByteArray("\x12"), QByteArray("\x12"), QByteArray("/I6E\r")}) {
        port.Output(write);
        // No event loop runs between the write and this read.
        QCOMPARE(pty.readAvailable(0, 0), write);
    }
}

void TestSerialComm::closedPortReadsNothingAndDropsWrites()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QSignalSpy received(&port, &CommControl::Received);
    port.Output("/C\r");

    QVERIFY(port.setPortOpen(true));
    QVERIFY(pty.readAvailable(20, 100).isEmpty()); // the write to the closed port is gone
    pty.write("/OCC\r");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 2000);
    QCOMPARE(received.first().first().toByteArray(), QByteArray("/OCC\r"));
    QVERIFY(port.setPortOpen(false));
    pty.write("/CCC\r");
    QTest::qWait(100);
    QCOMPARE(received.count(), 1);
}

void TestSerialComm::openFailsCleanly_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("locatorError");
    QTest::addColumn<QStringList>("mentions");

    QTest::newRow("device missing") << "/dev/quarvzt-no-such-device" << QString()
                                    << QStringList{"Comm Port 1", "/dev/quarvzt-no-such-device", "does not exist"};
    QTest::newRow("not a serial device") << "/dev/null" << QString() << QStringList{"Comm Port 1", "/dev/null"};
    QTest::newRow("number leads nowhere") << QString() << "Comm Port 1 does not exist. No serial ports are present."
                                          << QStringList{"Comm Port 1 does not exist."};
}

void TestSerialComm::openFailsCleanly()
{
    QFETCH(QString, device);
    QFETCH(QString, locatorError);
    QFETCH(QStringList, mentions);

    SerialCommControl port([&](int) { return PortLookup{device, locatorError}; });
    configureAsConsole(port);
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.PortOpen());
    for (const QString &m : mentions)
        QVERIFY2(port.OpenError().contains(m), qPrintable(port.OpenError()));
    port.Output("/C\r"); // harmless on the closed port
    QVERIFY(!port.PortOpen());
}

void TestSerialComm::farSideClosedEndsInClosedPort()
{
    auto pty = std::make_unique<Pty>();
    const QString devicePath = pty->devicePath();
    SerialCommControl port(at(pty->devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));
    QSignalSpy lost(&port, &CommControl::PortLost);

    pty.reset();
    QVERIFY2(lost.wait(2000), "no loss was reported after the far side closed");
    QVERIFY(!port.PortOpen());

    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU in 1 s after the loss").arg(used)));
    QCOMPARE(lost.count(), 1);
    QVERIFY(lost.first().first().toString().contains(devicePath));
    QVERIFY2(!lost.first().at(1).toString().isEmpty(), "the loss came without its reason");

    port.Output("/C\r"); // harmless on the closed port
    QVERIFY(!port.PortOpen());
}

// XOFF from the adapter: every write is refused for now, for as long as it
// holds the line. That is back-pressure, never a lost device.
void TestSerialComm::heldLineKeepsEveryCommand()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));
    QSignalSpy lost(&port, &CommControl::PortLost);

    pty.write("\x13"); // XOFF
    QTest::qWait(20);
    constexpr int kCommands = 500;
    QByteArray expected;
    for (int i = 0; i < kCommands; ++i) {
        port.Output(numberedCommand(i));
        expected += numberedCommand(i);
        QCoreApplication::processEvents();
    }
    QTest::qWait(1500); // longer than any run of errors the port tolerates
    QVERIFY(pty.readAvailable(20, 100).isEmpty());
    QVERIFY2(port.PortOpen(), "a held line was taken for a lost device");
    QCOMPARE(lost.count(), 0);

    pty.write("\x11"); // XON
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < expected.size() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents();
        got += pty.readAvailable(0, 0);
    }
    QCOMPARE(got, expected);
    QVERIFY(port.PortOpen());
}

void TestSerialComm::heldQueueGrowsWithWhatIsQueued()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator does not report the heap in use");
#endif
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));
    pty.write("\x13"); // XOFF
    QTest::qWait(20);

    constexpr int kCommands = 20000;
    qsizetype queued = 0;
    const size_t before = heapInUse();
    for (int i = 0; i < kCommands; ++i) {
        const QByteArray command = numberedCommand(i);
        port.Output(command);
        queued += command.size();
    }
    const size_t grown = heapInUse() - before;
    qInfo("%lld bytes queued, heap grew %zu bytes", qlonglong(queued), grown);
    QVERIFY2(grown <= size_t(2 * queued + 64 * 1024),
             qPrintable(QStringLiteral("%1 bytes queued took %2 bytes of heap").arg(queued).arg(grown)));
    QVERIFY(port.PortOpen());
}

// A line held for hours under a flood of requests: past the bound, writes are
// dropped whole and counted; what was queued still leaves whole, in order.
void TestSerialComm::heldQueueHasABound()
{
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));
    QSignalSpy dropped(&port, &CommControl::OutputDropped);
    pty.write("\x13"); // XOFF
    QTest::qWait(20);

    constexpr qint64 kBound = 1 << 20; // a mebibyte: a thousand times the longest command
    const QByteArray command = "/S" + QByteArray(997, 'A') + "\r";
    qint64 accepted = 0;
    for (int i = 0; i < 1200; ++i) {
        const qint64 before = port.OutBufferCount();
        port.Output(command);
        accepted += port.OutBufferCount() - before;
    }
    QVERIFY2(port.OutBufferCount() <= kBound, qPrintable(QString::number(port.OutBufferCount())));
    QVERIFY(port.OutBufferCount() > kBound - command.size());
    QVERIFY(!dropped.isEmpty());
    QCOMPARE(dropped.last().first().toInt(), 1200 - int(accepted / command.size()));
    QCOMPARE(dropped.first().first().toInt(), 1);
    QVERIFY(port.PortOpen());

    pty.write("\x11"); // XON
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < accepted && clock.elapsed() < 10000) {
        QCoreApplication::processEvents();
        got += pty.readAvailable(0, 0);
    }
    QCOMPARE(got.size(), accepted);
    QCOMPARE(got, command.repeated(int(accepted / command.size())));
}

// Closing with output still queued: what is on its way is finished, what has
// not begun is dropped whole, so the adapter never sees half a command.
void TestSerialComm::closeEndsOutputBetweenCommands()
{
    PtySimulator sim;
    sim.setPacing(true); // the far side takes the bytes at 19200 baud
    SerialCommControl port(at(sim.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));

    constexpr int kCommands = 20000; // more than the pseudo-terminal buffers
    QByteArray all;
    for (int i = 0; i < kCommands; ++i) {
        port.Output(numberedCommand(i));
        all += numberedCommand(i);
    }
    QTest::qWait(300);
    QVERIFY2(port.OutBufferCount() > 0, "nothing was left queued to close on");
    // From here the far side reads at once, as a UART frees its buffer byte by
    // byte; a pseudo-terminal paced at 19200 baud frees it only in large blocks.
    sim.setPacing(false);
    QVERIFY(port.setPortOpen(false));
    QByteArray got;
    for (qsizetype size = -1; size != got.size(); QTest::qWait(300)) {
        size = got.size();
        got = sim.receivedBytes();
    }
    QVERIFY2(!got.isEmpty() && got.size() < all.size(), qPrintable(QString::number(got.size())));
    QVERIFY2(got.endsWith('\r'), qPrintable(QStringLiteral("the last command was cut: ...%1").arg(QString::fromLatin1(got.right(8)))));
    QCOMPARE(got, all.left(got.size()));
}

// The far side fills up, then reads more slowly than the console writes: a
// close must neither wait for it nor cut the command that has begun to leave,
// and a reopen at once carries that command on ahead of the new ones.
void TestSerialComm::closeFinishesCommandBehindFullBuffer_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed for good") << false;
    QTest::newRow("opened again at once") << true;
}

void TestSerialComm::closeFinishesCommandBehindFullBuffer()
{
    QFETCH(bool, reopen);
    Pty pty;
    SerialCommControl port(at(pty.devicePath()));
    configureAsConsole(port);
    QVERIFY(port.setPortOpen(true));

    QByteArray all;
    for (int i = 0; port.OutBufferCount() == 0 || i % 7 != 3; ++i) {
        port.Output(numberedCommand(i));
        all += numberedCommand(i);
    }
    QVERIFY2(port.OutBufferCount() > 0, "the pseudo-terminal took everything");

    QElapsedTimer clock;
    clock.start();
    QVERIFY(port.setPortOpen(false));
    QVERIFY2(clock.elapsed() < 20, qPrintable(QStringLiteral("close held the caller for %1 ms").arg(clock.elapsed())));
    QByteArray next;
    if (reopen) {
        QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
        next = "\x12\x12\x12/I6E\r/O\r";
        port.Output(next);
    }

    // About 9 bytes a millisecond, in blocks, as an adapter that reads faster than the wire.
    QByteArray got;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1000) {
        char buffer[900];
        const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            quiet.restart();
        }
        QTest::qWait(100);
    }
    QVERIFY2(got.size() > 0 && got.size() < all.size() + next.size(), qPrintable(QString::number(got.size())));
    const QByteArray sent = got.left(got.size() - next.size());
    QVERIFY2(sent.endsWith('\r'), qPrintable(QStringLiteral("the last command was cut: ...%1").arg(QString::fromLatin1(sent.right(12)))));
    QCOMPARE(sent, all.left(sent.size()));
    QCOMPARE(got.right(next.size()), next);
    if (!reopen)
        QTRY_COMPARE(port.drainsRunning(), 0);
}

// Each way the port is let go of takes the tty's exclusive mode off, or a
// pseudo-terminal keeps it while its far side is open and refuses every
// later open but root's.
void TestSerialComm::exclusiveModeGoesWithThePort_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("closed") << "close";
    QTest::newRow("closed with a command on its way, drained in the background") << "drain";
    QTest::newRow("drain under way when the control goes") << "drain, then destroyed";
    QTest::newRow("control destroyed while open") << "destroyed";
    QTest::newRow("open refused by another holder") << "refused";
}

void TestSerialComm::exclusiveModeGoesWithThePort()
{
#ifndef TIOCGEXCL
    QSKIP("this system cannot read a tty's exclusive mode");
#endif
    QFETCH(QString, way);
    Pty pty;
    QVERIFY(pty.isOpen());
    const int other = ::open(QFile::encodeName(pty.devicePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(other >= 0);
    const auto closeOther = qScopeGuard([other] { ::close(other); });
    QCOMPARE(exclusiveMode(other), 0);
    auto port = std::make_unique<SerialCommControl>(at(pty.devicePath()));
    configureAsConsole(*port);

    if (way == QLatin1String("refused")) {
        // Another holder of the device's own lock, out of our sight.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        QVERIFY(!port->setPortOpen(true));
        QVERIFY2(port->OpenError().contains(QLatin1String("in use")), qPrintable(port->OpenError()));
        QCOMPARE(exclusiveMode(other), 0);
        return;
    }
    QVERIFY2(port->setPortOpen(true), qPrintable(port->OpenError()));
    QCOMPARE(exclusiveMode(other), 1); // others are kept out while it is open
    if (way.startsWith(QLatin1String("drain"))) {
        for (int i = 0; port->OutBufferCount() == 0 || i % 7 != 3; ++i)
            port->Output(numberedCommand(i));
        QVERIFY(port->setPortOpen(false));
        QCOMPARE(port->drainsRunning(), 1);
        QCOMPARE(exclusiveMode(other), 1); // still ours until the drain ends
        if (way == QLatin1String("drain")) {
            // Nothing reads the far side: the drain ends when the line stops taking bytes.
            QTRY_COMPARE_WITH_TIMEOUT(port->drainsRunning(), 0, SerialCommControl::kDrainCapMs + 2000);
        } else {
            port.reset();
        }
    } else if (way == QLatin1String("close")) {
        QVERIFY(port->setPortOpen(false));
        QCOMPARE(port->drainsRunning(), 0);
    } else {
        port.reset();
    }
    QCOMPARE(exclusiveMode(other), 0);
}

QTEST_GUILESS_MAIN(TestSerialComm)
#include "tst_serialcomm.moc"
