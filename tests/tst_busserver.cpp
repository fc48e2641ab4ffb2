// Which /dev/i2c-N the bus server takes, in a folder that stands for the
// machine's /: the first number that no kernel bus, no other program's
// device, no node and no other server has, or the one asked for when free;
// a clear refusal otherwise, before any port is opened.
#include "BusServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

class TestBusServer : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheBus_data();
    void choosesTheBus();
    void anotherServerHoldsIt();
    void withoutCuse();
};

void TestBusServer::choosesTheBus_data()
{
    QTest::addColumn<QStringList>("present"); // paths under the root
    QTest::addColumn<int>("asked");           // -1: the first free
    QTest::addColumn<QString>("node");        // the node it takes, or empty
    QTest::addColumn<QString>("error");       // with @ for the root

    QTest::newRow("a machine with no I2C bus: 0") << QStringList() << -1 << "/dev/i2c-0" << "";
    QTest::newRow("a kernel bus is passed over") << QStringList{"sys/bus/i2c/devices/i2c-0"} << -1 << "/dev/i2c-1" << "";
    QTest::newRow("and the kernel's i2c-dev node class")
            << QStringList{"sys/class/i2c-dev/i2c-0", "sys/class/i2c-dev/i2c-1"} << -1 << "/dev/i2c-2" << "";
    QTest::newRow("another program's CUSE device") << QStringList{"sys/class/cuse/i2c-0"} << -1 << "/dev/i2c-1" << "";
    QTest::newRow("a node that is there already") << QStringList{"dev/i2c-0", "dev/i2c-2"} << -1 << "/dev/i2c-1" << "";
    QTest::newRow("the number asked for, when free") << QStringList{"sys/bus/i2c/devices/i2c-0"} << 5 << "/dev/i2c-5" << "";
    QTest::newRow("the number asked for, a kernel bus's")
            << QStringList{"sys/bus/i2c/devices/i2c-0"} << 0 << ""
            << "i2c-0 is taken: a kernel I2C bus has it (@sys/bus/i2c/devices/i2c-0)";
    QTest::newRow("the number asked for, another device's")
            << QStringList{"sys/class/cuse/i2c-3"} << 3 << "" << "i2c-3 is taken: another program's device has it (@sys/class/cuse/i2c-3)";
    QStringList all;
    for (int n = 0; n <= BusServer::kMaxBus; ++n)
        all << QStringLiteral("dev/i2c-%1").arg(n);
    QTest::newRow("every number taken") << all << -1 << "" << "no bus number from 0 to 255 is free";
}

void TestBusServer::choosesTheBus()
{
    QFETCH(QStringList, present);
    QFETCH(int, asked);
    QFETCH(QString, node);
    QFETCH(QString, error);
    QTemporaryDir root;
    BusServer::Places places{root.path() + '/', root.filePath("dev/cuse"), root.filePath("run/lock")};
    QVERIFY(touch(places.cuse));
    QVERIFY(QDir().mkpath(places.lockDir));
    for (const QString &p : present)
        QVERIFY(touch(root.filePath(p)));

    BusServer server;
    QString said;
    const bool reserved = server.reserve(asked, places, &said);
    QCOMPARE(said, QString(error).replace('@', places.root));
    QCOMPARE(reserved, error.isEmpty());
    if (reserved)
        QCOMPARE(server.node(), node);
}

// Two servers starting at once: the lock is taken before the node is made.
void TestBusServer::anotherServerHoldsIt()
{
    QTemporaryDir root;
    BusServer::Places places{root.path() + '/', root.filePath("dev/cuse"), root.filePath("run/lock")};
    QVERIFY(touch(places.cuse));
    QVERIFY(QDir().mkpath(places.lockDir));
    BusServer first;
    QString said;
    QVERIFY2(first.reserve(-1, places, &said), qPrintable(said));
    QCOMPARE(first.node(), QStringLiteral("/dev/i2c-0"));
    BusServer second;
    QVERIFY(!second.reserve(0, places, &said));
    QCOMPARE(said, QStringLiteral("i2c-0 is taken: another quarvzt-i2c serve has it (pid %1)").arg(QCoreApplication::applicationPid()));
    QVERIFY2(second.reserve(-1, places, &said), qPrintable(said));
    QCOMPARE(second.node(), QStringLiteral("/dev/i2c-1"));
}

void TestBusServer::withoutCuse()
{
    QTemporaryDir root;
    BusServer::Places places{root.path() + '/', root.filePath("dev/cuse"), root.filePath("run/lock")};
    QVERIFY(QDir().mkpath(places.lockDir));
    BusServer server;
    QString said;
    QVERIFY(!server.reserve(-1, places, &said));
    QCOMPARE(said, places.cuse + QStringLiteral(" is missing: this kernel has no CUSE, or its module is not loaded (modprobe cuse)"));
}

QTEST_GUILESS_MAIN(TestBusServer)
#include "tst_busserver.moc"
