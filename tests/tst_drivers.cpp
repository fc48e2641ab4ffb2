// The console on the kernel's own serial drivers: run inside the emulated
// machine of tools/qemu/rig.sh (QUARVZT_GUEST=1), whose ttyS0 and ttyS1 are
// 16550A UARTs, ttyS2 and ttyS3 have no UART, and ttyUSB0 is an FTDI cable;
// the simulator plays the adapter on the host side of each, with the other
// bus master acting every 300 ms.
#include "console/Form1.h"
#include "platform/SerialCommControl.h"
#include "platform/SerialPortMap.h"
#include "platform/SystemCommControl.h"
#include "support/ConsoleFixture.h"
#include "support/RecordingPresenter.h"

#include <QCheckBox>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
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
    void init();
    void portNumbering();
    void lineSettingsAsTheDriverHoldsThem_data();
    void lineSettingsAsTheDriverHoldsThem();
    void consoleOperations_data();
    void consoleOperations();
    void lowLatencyWhereTheDriverOffersIt();
};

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
    lineSettingsAsTheDriverHoldsThem_data();
}

void TestDrivers::consoleOperations()
{
    QFETCH(int, port);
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
    run(form.ui().MasterTxBtn, QStringLiteral("<</MTC I2C Master Tx Complete>>"));
    run(form.ui().MasterRxBtn, QStringLiteral("<</MRC I2C Master Rx Complete>>"));
    run(form.ui().MasterTxRxBtn, QStringLiteral("<</MRC I2C Master TxRx Complete>>"));

    statuses.clear();
    form.ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(form.ui().MasterTxBtn, Qt::LeftButton);
    const int seconds = qEnvironmentVariableIsSet("QUARVZT_RIG_REPEAT_S") ? qEnvironmentVariableIntValue("QUARVZT_RIG_REPEAT_S") : 20;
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
    QVERIFY2(statuses.contains("/STC Slave Tx Complete"), "no slave transmit request was answered");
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
}

QTEST_MAIN(TestDrivers)
#include "tst_drivers.moc"
