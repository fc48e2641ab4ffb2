#include "adapter/CommandSet.h"
#include "support/StubCommControl.h"

#include <QtTest>

#include <functional>

using Send = std::function<void(CommControl &)>;
Q_DECLARE_METATYPE(Send)

class TestCommandSet : public QObject
{
    Q_OBJECT

private slots:
    void eachCommandIsOneWrite_data();
    void eachCommandIsOneWrite();
    void resetIsThreeSingleCharacterWrites();
};

void TestCommandSet::eachCommandIsOneWrite_data()
{
    QTest::addColumn<Send>("send");
    QTest::addColumn<QByteArray>("written");

    using namespace CommandSet;
    QTest::newRow("own address") << Send([](CommControl &p) { SendOwnAddress(p, "6E"); }) << QByteArray("/I6E\r");
    QTest::newRow("own address lower case as typed") << Send([](CommControl &p) { SendOwnAddress(p, "6e"); }) << QByteArray("/I6e\r");
    QTest::newRow("open link") << Send([](CommControl &p) { SendOpenLink(p); }) << QByteArray("/O\r");
    QTest::newRow("close link") << Send([](CommControl &p) { SendCloseLink(p); }) << QByteArray("/C\r");
    QTest::newRow("destination, no blank after code") << Send([](CommControl &p) { SendDestination(p, "4E"); }) << QByteArray("/D4E\r");
    QTest::newRow("destination with blank as typed") << Send([](CommControl &p) { SendDestination(p, "4 E"); }) << QByteArray("/D4 E\r");
    QTest::newRow("master tx") << Send([](CommControl &p) { SendMasterTx(p, "~00~01~02"); }) << QByteArray("/T~00~01~02\r");
    QTest::newRow("master tx empty") << Send([](CommControl &p) { SendMasterTx(p, ""); }) << QByteArray("/T\r");
    QTest::newRow("master tx half of txrx") << Send([](CommControl &p) { SendMasterTxRx(p, "~00~01~02"); }) << QByteArray("/*T~00~01~02\r");
    QTest::newRow("master tx half empty") << Send([](CommControl &p) { SendMasterTxRx(p, ""); }) << QByteArray("/*T\r");
    QTest::newRow("master rx") << Send([](CommControl &p) { SendMasterRx(p, "1"); }) << QByteArray("/R1\r");
    QTest::newRow("master rx not reformatted") << Send([](CommControl &p) { SendMasterRx(p, "1.5"); }) << QByteArray("/R1.5\r");
    QTest::newRow("slave tx") << Send([](CommControl &p) { SendSlaveTx(p, "~00~01~02"); }) << QByteArray("/S~00~01~02\r");
    QTest::newRow("slave tx empty") << Send([](CommControl &p) { SendSlaveTx(p, ""); }) << QByteArray("/S\r");
    QTest::newRow("slave tx unchecked text unchanged") << Send([](CommControl &p) { SendSlaveTx(p, "hello"); }) << QByteArray("/Shello\r");
    QTest::newRow("high bytes unchanged") << Send([](CommControl &p) { SendSlaveTx(p, QByteArray("\xff\x80", 2)); }) << QByteArray("/S\xff\x80\r");
}

void TestCommandSet::eachCommandIsOneWrite()
{
    QFETCH(Send, send);
    QFETCH(QByteArray, written);
    StubCommControl port;
    port.setPortOpen(true);
    send(port);
    QCOMPARE(port.writes, QList<QByteArray>{written});
}

void TestCommandSet::resetIsThreeSingleCharacterWrites()
{
    StubCommControl port;
    port.setPortOpen(true);
    CommandSet::SendResetCommand(port);
    const QList<QByteArray> expected(3, QByteArray("\x12"));
    QCOMPARE(port.writes, expected);
}

QTEST_GUILESS_MAIN(TestCommandSet)
#include "tst_commandset.moc"
