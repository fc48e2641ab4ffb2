// The console on the kernel's own serial drivers: run inside the emulated
// machine of tools/qemu/rig.sh (QUARVZT_GUEST=1), whose ttyS0 and ttyS1 are
// 16550A UARTs, ttyS2 and ttyS3 have no UART, and ttyUSB0 is an FTDI cable;
// the simulator plays the adapter on the host side of each, with the other
// bus master acting every 300 ms.
#include "adapter/Answer.h"
#include "console/Form1.h"
#include "platform/SerialCommControl.h"
#include "platform/SerialPortMap.h"
#include "platform/SystemCommControl.h"
#include "support/ConsoleFixture.h"
#include "support/RecordingPresenter.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QStringList kDevices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"};

bool inGuest()
{
    return qEnvironmentVariableIntValue("QUARVZT_GUEST") == 1;
}

QString latencyTimer()
{
    QFile f(QStringLiteral("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// Asks the rig on the host for what only it can do (see tools/qemu/rig.sh).
void request(const QString &what)
{
    std::printf("rig-request: %s\n", qPrintable(what));
    std::fflush(stdout);
}

// What the adapter on the host side of that port has received so far.
QStringList adapterReceived(const QString &label)
{
    QFile log(qEnvironmentVariable("QUARVZT_RIG_DIR") + QStringLiteral("/sim-%1.log").arg(label));
    QStringList commands;
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.startsWith("<- "))
                commands << QString::fromLatin1(line.mid(3));
    }
    return commands;
}

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

SerialCommControl *controlOf(Form1 &form)
{
    return static_cast<SerialCommControl *>(form.model().link().port());
}

// The window on a port, its link open.
struct Console
{
    explicit Console(int port)
    {
        auto box = std::make_unique<RecordingPresenter>();
        messages = box.get();
        form = std::make_unique<Form1>(std::make_unique<SystemCommControl>(), std::move(box));
        form->show();
        QObject::connect(form->ui().StatusBox, &QLineEdit::textChanged, [this](const QString &t) { statuses << t; });
        form->ui().ComPortTBx->setText(QString::number(port));
    }
    bool open()
    {
        statuses.clear();
        QTest::mouseClick(form->ui().OpenBtn, Qt::LeftButton);
        return QTest::qWaitFor([&] { return statuses.contains("<</OCC Quarv/ZT Link Open>>"); }, 10000);
    }
    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
    QStringList statuses;
};

int serialFlags(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    serial_struct ss {};
    const int flags = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? ss.flags : -1;
    ::close(fd);
    return flags;
}

} // namespace

class TestDrivers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void portNumbering();
    void lineSettingsAsTheDriverHoldsThem_data();
    void lineSettingsAsTheDriverHoldsThem();
    void consoleOperations_data();
    void consoleOperations();
    void lowLatencyWhereTheDriverOffersIt();
    void heldLineClose_data();
    void heldLineClose();
    void cablePulled_data();
    void cablePulled();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void consoleHoldsItsPort();
    void heldPortRefusedToAPlainUser_data();
    void heldPortRefusedToAPlainUser();
    void nothingTheAdaptersSentCameBack();

private:
    int m_uartFlagsAtStart = -1;     // ttyS0's driver flags before anything opened it
    QString m_latencyTimerAtStart;   // the cable's latency timer then
};

void TestDrivers::initTestCase()
{
    if (!inGuest())
        return;
    m_uartFlagsAtStart = serialFlags(kDevices[0]);
    m_latencyTimerAtStart = latencyTimer();
}

void TestDrivers::init()
{
    if (!inGuest())
        QSKIP("runs inside the emulated machine of tools/qemu/rig.sh");
}

void TestDrivers::portNumbering()
{
    QCOMPARE(SerialPortMap().devices(), kDevices);
    for (const QString &node : {QStringLiteral("ttyS2"), QStringLiteral("ttyS3")}) {
        QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(node));
        QVERIFY(type.open(QIODevice::ReadOnly));
        QCOMPARE(type.readAll().trimmed(), QByteArray("0"));
    }
    const PortLookup none = SerialPortMap::systemLocator()(4);
    QVERIFY(none.device.isEmpty());
    QVERIFY2(none.error.contains("1 = /dev/ttyS0, 2 = /dev/ttyS1, 3 = /dev/ttyUSB0"), qPrintable(none.error));
}

void TestDrivers::lineSettingsAsTheDriverHoldsThem_data()
{
    QTest::addColumn<int>("port");
    for (int i = 0; i < kDevices.size(); ++i)
        QTest::newRow(qPrintable(kDevices[i])) << i + 1;
}

void TestDrivers::lineSettingsAsTheDriverHoldsThem()
{
    QFETCH(int, port);
    SerialCommControl control;
    control.setCommPort(port);
    control.setLineSettings(LineSettings::adapter());
    QVERIFY2(control.setPortOpen(true), qPrintable(control.OpenError()));
    const int fd = ::open(QFile::encodeName(kDevices[port - 1]).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t {};
    QCOMPARE(::tcgetattr(fd, &t), 0);
    ::close(fd);
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    QCOMPARE(cfgetispeed(&t), speed_t(B19200));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(IXON | IXOFF));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
}

// Open, the three master operations, then Auto Repeat, with the other bus
// master's writes, general calls and requests coming in between: every
// answer is the one its command asks for, so every command arrived whole.
void TestDrivers::consoleOperations_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("label"); // of its host side
    QTest::newRow("/dev/ttyS0") << 1 << "s0";
    QTest::newRow("/dev/ttyS1") << 2 << "s1";
    QTest::newRow("/dev/ttyUSB0") << 3 << "u0";
}

void TestDrivers::consoleOperations()
{
    QFETCH(int, port);
    QFETCH(QString, label);
    auto box = std::make_unique<RecordingPresenter>();
    RecordingPresenter *messages = box.get();
    Form1 form(std::make_unique<SystemCommControl>(), std::move(box));
    form.show();
    QStringList statuses;
    connect(form.ui().StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) { statuses << t; });
    form.ui().ComPortTBx->setText(QString::number(port));
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(statuses.contains("<</OCC Quarv/ZT Link Open>>"),
                              qPrintable(statuses.join(" | ") + messages->messages.join(" | ")), 10000);
    const auto run = [&](CommandButton *button, const QString &done) {
        statuses.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(statuses.contains(done), qPrintable(statuses.join(" | ")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(form), QStringLiteral("01111"), 5000);
    };
    // The expander at 4E keeps the last byte written (~02 of ~00~01~02) and
    // reads it back: the data line as the /MRC line sets it, right after its
    // status (the other master's writes set it too, in between).
    QStringList readData;
    bool afterRead = false;
    connect(form.ui().StatusBox, &QLineEdit::textChanged, this,
            [&](const QString &t) { afterRead = t.startsWith(QLatin1String("<</MRC")); });
    connect(form.ui().DataBox, &QLineEdit::textChanged, this, [&](const QString &t) {
        if (std::exchange(afterRead, false))
            readData << t;
    });
    run(form.ui().MasterTxBtn, QStringLiteral("<</MTC I2C Master Tx Complete>>"));
    form.ui().DataBox->clear();
    run(form.ui().MasterRxBtn, QStringLiteral("<</MRC I2C Master Rx Complete>>"));
    form.ui().DataBox->clear();
    run(form.ui().MasterTxRxBtn, QStringLiteral("<</MRC I2C Master TxRx Complete>>"));
    QCOMPARE(readData, (QStringList{"~02", "~02"}));
    disconnect(form.ui().StatusBox, nullptr, this, nullptr);
    disconnect(form.ui().DataBox, nullptr, this, nullptr);
    connect(form.ui().StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) { statuses << t; });

    statuses.clear();
    form.ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(form.ui().MasterTxBtn, Qt::LeftButton);
    // A minute on the UART and on the cable, less on the second UART.
    const int seconds = qEnvironmentVariableIsSet("QUARVZT_RIG_REPEAT_S") ? qEnvironmentVariableIntValue("QUARVZT_RIG_REPEAT_S")
                                                                          : port == 2 ? 15 : 60;
    const qsizetype receivedBefore = adapterReceived(label).size();
    QTest::qWait(seconds * 1000);
    form.ui().AutoRepeat->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(form), QStringLiteral("01111"), 5000);
    const QStringList expected{"<<Master Tx AUTO-REPEAT in Progress>>", "<</MTC I2C Master Tx Complete>>",
                               "<<Master Tx in Progress>>", "/SRC Slave Rx Data = ~12~34~56",
                               "/GRC Gen. Call Slave Rx Data = ", "<</STR Slave Tx Request>>", "/STC Slave Tx Complete"};
    int cycles = 0;
    for (const QString &s : statuses) {
        QVERIFY2(std::any_of(expected.cbegin(), expected.cend(), [&](const QString &e) { return s.startsWith(e); }),
                 qPrintable(QStringLiteral("on %1: %2").arg(port).arg(s)));
        cycles += s == QLatin1String("<</MTC I2C Master Tx Complete>>");
    }
    qInfo("Comm Port %d: %d Auto Repeat cycles in %d s, %lld statuses", port, cycles, seconds, qlonglong(statuses.size()));
    QVERIFY(cycles > seconds * 5);
    // The other master's write, general call and read each came, and the read was answered.
    for (const char *slave : {"/SRC Slave Rx Data = ~12~34~56", "/GRC Gen. Call Slave Rx Data = ", "<</STR Slave Tx Request>>",
                              "/STC Slave Tx Complete"})
        QVERIFY2(std::any_of(statuses.cbegin(), statuses.cend(), [&](const QString &s) { return s.startsWith(QLatin1String(slave)); }),
                 qPrintable(QStringLiteral("on %1, no \"%2\" in Auto Repeat").arg(port).arg(QLatin1String(slave))));
    // On the adapter's side: only whole commands, each transmit after its destination.
    const QStringList received = adapterReceived(label).mid(receivedBefore);
    QString previous;
    for (const QString &r : received) {
        QVERIFY2(r == QLatin1String("/D4E<CR>") || r == QLatin1String("/T~00~01~02<CR>") || r == QLatin1String("/S~00~01~02<CR>"),
                 qPrintable(r));
        if (r.startsWith(QLatin1String("/T")))
            QVERIFY2(previous == QLatin1String("/D4E<CR>"), "a transmit without its destination before it");
        if (!r.startsWith(QLatin1String("/S")))
            previous = r;
    }
    // (the first cycle may have reached the adapter before the count began)
    QVERIFY2(received.count("/T~00~01~02<CR>") >= cycles - 1,
             qPrintable(QStringLiteral("%1 transmits for %2 cycles").arg(received.count("/T~00~01~02<CR>")).arg(cycles)));
    QVERIFY(messages->messages.isEmpty());

    statuses.clear();
    QTest::mouseClick(form.ui().CloseBtn, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(statuses.contains("<</CCC Quarv/ZT Link Closed>>"), qPrintable(statuses.join(" | ")), 10000);
}

// The FTDI driver takes the low-latency mode (its latency timer goes to
// 1 ms) while the console has the port, and has its own again after; the
// UART's driver keeps the flag only while the port is open.
void TestDrivers::lowLatencyWhereTheDriverOffersIt()
{
    const QString before = latencyTimer();
    QVERIFY(!before.isEmpty());
    const int uartBefore = serialFlags(kDevices[0]);
    QVERIFY(uartBefore >= 0);
    {
        SerialCommControl usb;
        usb.setCommPort(3);
        usb.setLineSettings(LineSettings::adapter());
        QVERIFY2(usb.setPortOpen(true), qPrintable(usb.OpenError()));
        SerialCommControl uart;
        uart.setCommPort(1);
        uart.setLineSettings(LineSettings::adapter());
        QVERIFY2(uart.setPortOpen(true), qPrintable(uart.OpenError()));
        qInfo("latency_timer %s before, %s while open", qPrintable(before), qPrintable(latencyTimer()));
        QCOMPARE(latencyTimer(), QStringLiteral("1"));
        QVERIFY(serialFlags(kDevices[2]) & ASYNC_LOW_LATENCY);
        QVERIFY(serialFlags(kDevices[0]) & ASYNC_LOW_LATENCY);
    }
    QCOMPARE(serialFlags(kDevices[0]), uartBefore);
    QVERIFY(!(serialFlags(kDevices[2]) & ASYNC_LOW_LATENCY));
    qInfo("latency_timer %s after close", qPrintable(latencyTimer()));
    // As before the suite's first open: no earlier close left either changed.
    QCOMPARE(serialFlags(kDevices[0]), m_uartFlagsAtStart);
    QCOMPARE(latencyTimer(), m_latencyTimerAtStart);
}

// The adapter holds the line with XOFF while commands are queued; the
// operator presses Close. The window goes on at once; the driver keeps the
// commands while the line is held, and the close finishes in the background:
// whole when the adapter lets go in time, cut whole when it does not.
void TestDrivers::heldLineClose_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("label");
    QTest::newRow("8250 UART") << 1 << "s0";
    QTest::newRow("ftdi_sio") << 3 << "u0";
}

void TestDrivers::heldLineClose()
{
    QFETCH(int, port);
    QFETCH(QString, label);
    for (const bool letGo : {true, false}) {
        Console c(port);
        QVERIFY(c.open());
        QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*c.form), QStringLiteral("01111"), 5000);
        request(QStringLiteral("xoff %1").arg(label));
        QTest::qWait(500);
        const qsizetype before = adapterReceived(label).size();
        QTest::mouseClick(c.form->ui().MasterTxBtn, Qt::LeftButton);
        QTest::qWait(300);
        if (adapterReceived(label).size() != before) {
            request(QStringLiteral("xon %1").arg(label));
            QSKIP("the emulated chip sends on after XOFF: QEMU's FTDI does not do the chip's flow control");
        }
        SerialCommControl *control = controlOf(*c.form);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        c.form->model().close();
        const qint64 clickMs = clock.elapsed();
        QVERIFY2(clickMs < 100, "Close waited for the held line");
        // The slave data sent meanwhile for the other master's requests aside.
        const auto arrived = [&] {
            QStringList a = adapterReceived(label).mid(before);
            a.erase(std::remove_if(a.begin(), a.end(), [](const QString &x) { return x.startsWith("/S"); }), a.end());
            return a;
        };
        if (letGo) {
            QTimer::singleShot(200, this, [&] { request(QStringLiteral("xon %1").arg(label)); });
            // The adapter's confirmation of the close ends the link.
            QTRY_VERIFY_WITH_TIMEOUT(!control->PortOpen(), 10000);
            const qint64 closedMs = clock.elapsed();
            QVERIFY2(ticks >= closedMs / 10 / 2, "the window stood still while the line was held");
            QCOMPARE(arrived(), (QStringList{"/D4E<CR>", "/T~00~01~02<CR>", "/C<CR>"}));
            qInfo("%s: Close handled in %lld ms; XON 200 ms later; the commands went out whole and the link was closed %lld ms after the press",
                  QTest::currentDataTag(), clickMs, closedMs);
            continue;
        }
        QTest::qWait(1500);
        QVERIFY2(ticks >= 150 / 2, "the window stood still while the line was held");
        QVERIFY(control->PortOpen()); // waiting for the adapter's confirmation
        QVERIFY(arrived().isEmpty());
        // The operator closes the window while the line is still held.
        clock.restart();
        c.form.reset();
        const qint64 windowMs = clock.elapsed();
        request(QStringLiteral("xon %1").arg(label));
        QTest::qWait(500);
        QVERIFY2(arrived().isEmpty(), qPrintable(arrived().join(' ')));
        qInfo("%s: the line held on: closing the window took %lld ms, and the held commands were cut whole (none arrived after XON)",
              QTest::currentDataTag(), windowMs);
        QVERIFY2(windowMs < 2000, "closing the window waited for the held line");
    }
}

// The USB cable pulled out while idle, during an operation (its command held
// by the adapter), during Auto Repeat and during the retry wait: the closed
// link at once with the device named, nothing spent afterwards; plugged in
// again, Open works, on whatever name the kernel gave the new cable.
void TestDrivers::cablePulled_data()
{
    QTest::addColumn<QString>("state");
    for (const char *s : {"idle", "operation", "auto repeat", "retry wait"})
        QTest::newRow(s) << s;
}

void TestDrivers::cablePulled()
{
    QFETCH(QString, state);
    Console c(3);
    QVERIFY(c.open());
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*c.form), QStringLiteral("01111"), 5000);
    const QString device = controlOf(*c.form)->PortOpen() ? QStringLiteral("/dev/ttyUSB") : QString();
    if (state == QLatin1String("operation")) {
        request(QStringLiteral("xoff u0"));
        QTest::qWait(500);
        QTest::mouseClick(c.form->ui().MasterTxBtn, Qt::LeftButton);
    } else if (state == QLatin1String("auto repeat")) {
        c.form->ui().AutoRepeat->setChecked(true);
        QTest::mouseClick(c.form->ui().MasterTxBtn, Qt::LeftButton);
        QTest::qWait(1000);
    } else if (state == QLatin1String("retry wait")) {
        c.form->ui().AutoRepeat->setChecked(true);
        request(QStringLiteral("say u0 /I81"));
        QTRY_VERIFY_WITH_TIMEOUT(c.form->model().retryTimer().isActive(), 5000);
    }
    c.statuses.clear();
    // The loss is timed from when the kernel takes the device away.
    const QString node = QDir(QStringLiteral("/dev")).entryList({"ttyUSB*"}, QDir::System).value(0);
    QElapsedTimer sinceGone;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!sinceGone.isValid() && !QFile::exists(QStringLiteral("/dev/") + node))
            sinceGone.start();
    });
    watch.start(2);
    request(QStringLiteral("unplug"));
    const auto lost = [&] {
        return std::any_of(c.statuses.cbegin(), c.statuses.cend(),
                           [](const QString &s) { return s.startsWith("<<Comm Port 3 Lost: the device /dev/ttyUSB"); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lost(), qPrintable(c.statuses.join(" | ")), 10000);
    const qint64 lostMs = sinceGone.isValid() ? sinceGone.elapsed() : -1;
    watch.stop();
    qInfo("%s: the loss shown %lld ms after the device went", qPrintable(state), lostMs);
    QVERIFY2(lostMs >= 0 && lostMs < 500, qPrintable(QStringLiteral("the loss was shown %1 ms after the device went").arg(lostMs)));
    QVERIFY2(device == QLatin1String("/dev/ttyUSB"), "the port was not open");
    QCOMPARE(buttonFlags(*c.form), QStringLiteral("10000"));
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double spent = cpuSeconds() - before;
    QVERIFY2(spent < 0.2, qPrintable(QStringLiteral("%1 s of CPU in the second after the loss").arg(spent)));
    QVERIFY(c.messages->messages.isEmpty());

    request(QStringLiteral("plug"));
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(QStringLiteral("/dev")).entryList({"ttyUSB*"}, QDir::System).isEmpty(), 15000);
    QTest::qWait(500);
    c.form->ui().AutoRepeat->setChecked(false);
    request(QStringLiteral("xon u0"));
    const bool reopened = c.open();
    QVERIFY2(reopened, qPrintable(QStringLiteral("messages: %1; statuses: %2; devices: %3")
                                          .arg(c.messages->messages.join(" | "), c.statuses.mid(0, 10).join(" | "),
                                               QDir(QStringLiteral("/dev")).entryList({"ttyUSB*"}, QDir::System).join(' '))));
    qInfo("%s: the new cable is %s", qPrintable(state), qPrintable(QDir(QStringLiteral("/dev")).entryList({"ttyUSB*"}, QDir::System).join(' ')));
    c.statuses.clear();
    c.form->model().close();
    QTRY_VERIFY_WITH_TIMEOUT(c.statuses.contains("<</CCC Quarv/ZT Link Closed>>"), 10000);
}

// Another program on a real tty holds the port: the console names it; and
// while the console holds one, another program is refused with its name.
void TestDrivers::portHeldByAnotherProgram_data()
{
    QTest::addColumn<QString>("program"); // the holder's name in the message
    QTest::addColumn<QStringList>("arguments");
    const QString open = QStringLiteral("import os, fcntl, termios, time\n"
                                        "fd = os.open('/dev/ttyS1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n");
    QTest::newRow("the console's own way (quarvzt-i2c)") << "quarvzt-i2c" << QStringList{QFileInfo(QStringLiteral(QUARVZT_I2C)).absoluteFilePath(), "--port", "2", "monitor", "--duration", "30"};
    QTest::newRow("terminal's exclusive mode") << "python3" << QStringList{"/usr/bin/python3", "-c", open + "fcntl.ioctl(fd, termios.TIOCEXCL)\nprint('held', flush=True)\ntime.sleep(30)\n"};
    QTest::newRow("advisory lock") << "python3" << QStringList{"/usr/bin/python3", "-c", open + "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(30)\n"};
    QTest::newRow("lock file only") << "python3" << QStringList{"/usr/bin/python3", "-c", "import os, time\nopen('/run/lock/LCK..ttyS1', 'w').write('%10d\\n' % os.getpid())\nprint('held', flush=True)\ntime.sleep(30)\n"};
    QTest::newRow("plain open") << "python3" << QStringList{"/usr/bin/python3", "-c", open + "print('held', flush=True)\ntime.sleep(30)\n"};
}

void TestDrivers::portHeldByAnotherProgram()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QProcess holder;
    // A row that fails leaves neither the holder nor its lock file to the next.
    const auto cleanup = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(5000);
        QFile::remove(QStringLiteral("/run/lock/LCK..ttyS1"));
    });
    holder.setProcessChannelMode(QProcess::MergedChannels); // a holder that fails says why on stderr
    holder.start(arguments.first(), arguments.mid(1));
    QVERIFY2(holder.waitForStarted(5000), qPrintable(holder.errorString()));
    // Each holder says when it holds the port; the tool shows it by its lock
    // file. What it says is kept, not read away, so a line in two reads is seen.
    QByteArray said;
    const auto holds = [&] {
        said += holder.readAll();
        return said.split('\n').contains("held") || QFile::exists(QStringLiteral("/run/lock/LCK..ttyS1"));
    };
    // Judged below, with what the holder said.
    static_cast<void>(QTest::qWaitFor([&] { return holds() || holder.state() == QProcess::NotRunning; }, 60000));
    const bool held = holds();
    QVERIFY2(holder.state() == QProcess::Running,
             qPrintable(QStringLiteral("the holder ended (exit %1) before the console met it; it said: %2")
                                .arg(holder.exitCode())
                                .arg(QString::fromUtf8(said))));
    QVERIFY2(held, qPrintable("the holder did not take the port within 60 s; it said: " + QString::fromUtf8(said)));
    Console c(2);
    QTest::mouseClick(c.form->ui().OpenBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(c.messages->messages.size(), 1, 5000);
    const QString expected = QStringLiteral("Could not open Comm Port 2 (/dev/ttyS1): the port is in use by another program (%1, process %2).")
                                     .arg(program)
                                     .arg(holder.processId());
    QCOMPARE(c.messages->messages.first(), expected);
}

// A second program while the console holds its port is refused, with the
// console named.
void TestDrivers::consoleHoldsItsPort()
{
    const QString tool = QFileInfo(QStringLiteral(QUARVZT_I2C)).absoluteFilePath();

    Console first(1);
    QVERIFY(first.open());
    QProcess second;
    second.start(tool, {"--port", "1", "get", "0x27"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 6);
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(said.contains(QStringLiteral("in use by another program (tst_drivers, process %1)").arg(QCoreApplication::applicationPid()).toUtf8()),
             said.constData());
}

// The two ways of holding a port that a program of another user may take,
// seen by a plain user, to whom /proc does not show the holder: the open is
// refused by the mechanism itself, and the held line is left as it was.
void TestDrivers::heldPortRefusedToAPlainUser_data()
{
    QTest::addColumn<QString>("hold"); // the holder's Python
    QTest::addColumn<QByteArray>("said"); // the mode itself, as no holder can be seen
    QTest::newRow("terminal's exclusive mode") << "fcntl.ioctl(fd, termios.TIOCEXCL)"
                                               << QByteArray("the port is set for exclusive use, but no program that can be seen here has it open");
    QTest::newRow("advisory lock") << "fcntl.flock(fd, fcntl.LOCK_EX)" << QByteArray("the port is in use by another program");
}

void TestDrivers::heldPortRefusedToAPlainUser()
{
    QFETCH(QString, hold);
    QFETCH(QByteArray, said);
    const QString device = kDevices[1];
    QVERIFY(::chmod(QFile::encodeName(device).constData(), 0666) == 0); // the guest's own device node
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", QStringLiteral("import os, fcntl, termios, time\n"
                                       "fd = os.open('%1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n%2\n"
                                       "print('held', flush=True)\ntime.sleep(30)\n").arg(device, hold)});
    QVERIFY(holder.waitForReadyRead(10000));
    const auto settings = [&] {
        termios t {};
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::tcgetattr(fd, &t);
            ::close(fd);
        }
        return QByteArray(reinterpret_cast<const char *>(&t), sizeof t);
    };
    const QByteArray before = settings();
    const qsizetype received = adapterReceived(QStringLiteral("s1")).size();
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                    QFileInfo(QStringLiteral(QUARVZT_I2C)).absoluteFilePath(),
                                                    "--port", device, "get", "0x27"});
    QVERIFY(tool.waitForFinished(20000));
    const QByteArray err = tool.readAllStandardError();
    holder.kill();
    holder.waitForFinished(5000);
    ::chmod(QFile::encodeName(device).constData(), 0660);
    QVERIFY2(tool.exitCode() == 6 && err.contains(said), err.constData());
    QCOMPARE(settings(), before);
    QCOMPARE(adapterReceived(QStringLiteral("s1")).size(), received);
}

// Over the whole suite, opens and closes included, no line that an adapter
// sent reached it again: a line echoed back (an /I8x answer has the form of
// the own-address command) is what a port not raw in time would send.
void TestDrivers::nothingTheAdaptersSentCameBack()
{
    for (const QString &label : {QStringLiteral("s0"), QStringLiteral("s1"), QStringLiteral("u0")}) {
        const QStringList received = adapterReceived(label);
        QVERIFY2(!received.isEmpty(), qPrintable(label));
        for (const QString &line : received) {
            const QByteArray code = line.left(4).toLatin1();
            QVERIFY2(Quarvzt::answerKind(code) == Quarvzt::AnswerKind::Unknown,
                     qPrintable(QStringLiteral("the adapter on %1 received its own kind of line: %2").arg(label, line)));
        }
    }
}

QTEST_MAIN(TestDrivers)
#include "tst_drivers.moc"
