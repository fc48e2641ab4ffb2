/*
 * Builds small imitation device folders and checks which serial ports are found in them, how they
 * are numbered from 1, which driver and console mark they carry, and how messages list them.
 * Nodes, attributes and links go into a fresh temporary tree first; a map is then made over its
 * two folders for each query, so whatever a query should see has to be on disk before it. The last
 * test passes ready-made entries to the static text function and needs no tree.
 */
#include "platform/SerialPortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A fake /dev and /sys/class/tty: device nodes are plain files here, and a
// ttyS node gets a "type" attribute when the test says what the kernel reports.
class FakeTree
{
public:
    // Both folders are made up front because QFile creates a file but not the folders above it.
    FakeTree() { QDir(m_root.path()).mkpath(QStringLiteral("dev")); QDir(m_root.path()).mkpath(QStringLiteral("sys")); }

    // Without uartType the node exists in dev but has no entry in sys, so nothing states its UART
    // type. The files close as they go out of scope, which puts their content on disk before a map
    // can read it.
    void add(const QString &name, const char *uartType = nullptr)
    {
        QFile node(dev() + QLatin1Char('/') + name);
        node.open(QIODevice::WriteOnly);
        if (uartType) {
            QDir(sys()).mkpath(name);
            QFile type(sys() + QLatin1Char('/') + name + QStringLiteral("/type"));
            type.open(QIODevice::WriteOnly);
            type.write(uartType);
        }
    }
    QString dev() const { return m_root.path() + QStringLiteral("/dev"); }
    QString sys() const { return m_root.path() + QStringLiteral("/sys"); }
    SerialPortMap map() const { return SerialPortMap(dev(), sys()); }

private:
    // Deletes the whole tree when it is destroyed, so a map is of use only while its FakeTree
    // lives.
    QTemporaryDir m_root;
};

class TestSerialPortMap : public QObject
{
    Q_OBJECT

private slots:
    void numbersFollowFamiliesInNumberOrder();
    void usbCableAloneIsPortOne();
    void oneRealUartIsPortOne();
    void missingNumberListsPortsPresent();
    void noPortsAtAll();
    void entriesSayDriverAndConsole();
    void presentPortsAsMessagesListThem_data();
    void presentPortsAsMessagesListThem();
};

void TestSerialPortMap::numbersFollowFamiliesInNumberOrder()
{
    FakeTree tree;
    // Creation order differs from the expected order, and ttyS10 beside ttyS2 tells sorting by
    // number from sorting by text. The names with no number, with a leading zero or outside the
    // three families must not be listed.
    for (const char *name : {"ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS1", "ttyS0", "ttyS10", "ttyS2", "tty0", "ttyprintk", "ttyUSB", "ttyS01", "console"})
        tree.add(QString::fromLatin1(name));
    // Type 4 keeps a ttyS port and type 0 drops it. The ttyS nodes above have no type attribute at
    // all and are kept too.
    tree.add(QStringLiteral("ttyS3"), "4\n");
    tree.add(QStringLiteral("ttyS4"), "0\n"); // no UART behind it

    const QStringList expected = {
        tree.dev() + "/ttyS0", tree.dev() + "/ttyS1", tree.dev() + "/ttyS2", tree.dev() + "/ttyS3",
        tree.dev() + "/ttyS10", tree.dev() + "/ttyUSB2", tree.dev() + "/ttyUSB10", tree.dev() + "/ttyACM0",
    };
    QCOMPARE(tree.map().devices(), expected);
    // Numbers are places in the filtered list, not the digits in the name: ttyS0 to ttyS3 take 1
    // to 4, so ttyS10 is 5.
    QCOMPARE(tree.map().lookup(5).device, tree.dev() + "/ttyS10");
    QCOMPARE(tree.map().lookup(8).device, tree.dev() + "/ttyACM0");
}

void TestSerialPortMap::usbCableAloneIsPortOne()
{
    FakeTree tree;
    for (int i = 0; i < 4; ++i)
        tree.add(QStringLiteral("ttyS%1").arg(i), "0\n"); // placeholders with no UART, as on most laptops
    tree.add(QStringLiteral("ttyUSB0"));
    const PortLookup one = tree.map().lookup(1);
    QCOMPARE(one.device, tree.dev() + "/ttyUSB0");
    QVERIFY(one.error.isEmpty());
}

void TestSerialPortMap::oneRealUartIsPortOne()
{
    FakeTree tree;
    tree.add(QStringLiteral("ttyS0"), "4\n");
    // The dropped ttyS1 leaves no gap in the numbering, so ttyUSB0 is 2 and not 3.
    tree.add(QStringLiteral("ttyS1"), "0\n");
    tree.add(QStringLiteral("ttyUSB0"));
    QCOMPARE(tree.map().lookup(1).device, tree.dev() + "/ttyS0");
    QCOMPARE(tree.map().lookup(2).device, tree.dev() + "/ttyUSB0");
}

void TestSerialPortMap::missingNumberListsPortsPresent()
{
    FakeTree tree;
    tree.add(QStringLiteral("ttyS0"), "4\n");
    tree.add(QStringLiteral("ttyUSB0"));
    const PortLookup three = tree.map().lookup(3);
    QVERIFY(three.device.isEmpty());
    // One arg call fills both places, as it replaces every occurrence of the same marker.
    QCOMPARE(three.error, QStringLiteral("Comm Port 3 does not exist. Ports present: 1 = %1/ttyS0, 2 = %1/ttyUSB0.").arg(tree.dev()));
}

void TestSerialPortMap::noPortsAtAll()
{
    FakeTree tree;
    // The node is there, but type 0 excludes it, so the message is the one for an empty list.
    tree.add(QStringLiteral("ttyS0"), "0\n");
    const PortLookup one = tree.map().lookup(1);
    QVERIFY(one.device.isEmpty());
    QCOMPARE(one.error, QStringLiteral("Comm Port 1 does not exist. No serial ports are present."));
}

// As sysfs has it: each tty's device/driver a link into the drivers' folder,
// console/active the consoles the kernel writes to.
void TestSerialPortMap::entriesSayDriverAndConsole()
{
#ifdef Q_OS_WIN
    QSKIP("sysfs and its links are Linux's");
#endif
    FakeTree tree;
    tree.add(QStringLiteral("ttyS0"), "4\n");
    tree.add(QStringLiteral("ttyS1"), "4\n");
    tree.add(QStringLiteral("ttyUSB0"));
    QDir sys(tree.sys());
    for (const char *driver : {"serial8250", "ftdi_sio"})
        QVERIFY(sys.mkpath(QStringLiteral("bus/drivers/%1").arg(QLatin1String(driver))));
    // The device folder has to exist before a link can be put in it. The last part of the link's
    // target is the driver name expected in the entry.
    const auto link = [&](const QString &tty, const QString &driver) {
        QVERIFY(sys.mkpath(tty + QStringLiteral("/device")));
        QVERIFY(QFile::link(sys.filePath(QStringLiteral("bus/drivers/") + driver), sys.filePath(tty + QStringLiteral("/device/driver"))));
    };
    link(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));
    link(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"));
    // A newer kernel's layout: the tty's device is a port of the serial-base
    // bus, under its controller, under the UART's own device.
    const QString uart = QStringLiteral("devices/pnp0/00:01");
    QVERIFY(sys.mkpath(uart + QStringLiteral("/00:01:0/00:01:0.0")));
    for (const char *driver : {"serial-base/drivers/port", "serial-base/drivers/ctrl", "pnp/drivers/serial"})
        QVERIFY(sys.mkpath(QStringLiteral("bus/") + QLatin1String(driver)));
    QVERIFY(QFile::link(sys.filePath(QStringLiteral("bus/serial-base/drivers/port")), sys.filePath(uart + QStringLiteral("/00:01:0/00:01:0.0/driver"))));
    QVERIFY(QFile::link(sys.filePath(QStringLiteral("bus/serial-base/drivers/ctrl")), sys.filePath(uart + QStringLiteral("/00:01:0/driver"))));
    QVERIFY(QFile::link(sys.filePath(QStringLiteral("bus/pnp/drivers/serial")), sys.filePath(uart + QStringLiteral("/driver"))));
    // The device of ttyS1 is itself a link, so its parents are those of the resolved path. The
    // expected driver is "serial", two levels up, which means that "port" and "ctrl" on the way
    // must be passed over.
    QVERIFY(QFile::link(sys.filePath(uart + QStringLiteral("/00:01:0/00:01:0.0")), sys.filePath(QStringLiteral("ttyS1/device"))));
    QVERIFY(sys.mkpath(QStringLiteral("console")));
    QFile active(sys.filePath(QStringLiteral("console/active")));
    QVERIFY(active.open(QIODevice::WriteOnly));
    // Two names share the line; tty0 is not a listed port, so just ttyS0 gets the console mark.
    active.write("tty0 ttyS0\n");
    active.close();

    const QList<SerialPortMap::Entry> entries = tree.map().entries();
    QStringList got;
    for (const SerialPortMap::Entry &e : entries)
        got << QStringLiteral("%1 %2 %3%4").arg(e.number).arg(e.device, e.driver, e.systemConsole ? " console" : "");
    QCOMPARE(got, (QStringList{QStringLiteral("1 %1/ttyS0 serial8250 console").arg(tree.dev()),
                               QStringLiteral("2 %1/ttyS1 serial").arg(tree.dev()),
                               QStringLiteral("3 %1/ttyUSB0 ftdi_sio").arg(tree.dev())}));
}

using Entry = SerialPortMap::Entry;
// Test columns carry their values as QVariant, which needs the list type declared.
Q_DECLARE_METATYPE(QList<Entry>)

void TestSerialPortMap::presentPortsAsMessagesListThem_data()
{
    QTest::addColumn<QList<Entry>>("present");
    QTest::addColumn<QString>("text");
    // The text begins with a blank because it is appended to a finished sentence, such as "Comm
    // Port 1 does not exist."
    QTest::newRow("none") << QList<Entry>{} << " No serial ports are present.";
    QTest::newRow("devices by number") << QList<Entry>{{1, "/dev/ttyS0", "serial8250", true}, {2, "/dev/ttyUSB0", "ftdi_sio", false}}
                                       << " Ports present: 1 = /dev/ttyS0, 2 = /dev/ttyUSB0.";
    // The optional fifth field is a display name. It stands alone if it already contains the
    // device, otherwise the device follows in brackets; without it the device is shown. The
    // numbers 1 and 4 come from the entries, not from their positions.
    QTest::newRow("a name that has the port in it")
            << QList<Entry>{{1, "COM1", "\\Device\\Serial0", false}, {4, "COM4", "\\Device\\VCP0", false, "USB Serial Port (COM4)"}}
            << " Ports present: 1 = COM1, 4 = USB Serial Port (COM4).";
    QTest::newRow("a name without it") << QList<Entry>{{3, "COM3", "\\Device\\BthModem0", false, "Bluetooth link"}}
                                       << " Ports present: 3 = Bluetooth link (COM3).";
}

void TestSerialPortMap::presentPortsAsMessagesListThem()
{
    QFETCH(QList<Entry>, present);
    QFETCH(QString, text);
    QCOMPARE(SerialPortMap::presentText(present), text);
}

QTEST_GUILESS_MAIN(TestSerialPortMap)
#include "tst_serialportmap.moc"
