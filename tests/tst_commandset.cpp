/*
 * Checks the exact bytes that the CommandSet functions hand to a port, with a StubCommControl that
 * records writes in place of a serial line. A table pairs a function and its argument with the
 * expected bytes, and one test body runs for every row on a fresh, opened stub. The reset command
 * has its own test because it makes three writes where the others make one.
 */
#include "adapter/CommandSet.h"
#include "support/StubCommControl.h"

#include <QtTest>

using Send = void (*)(CommControl &, const QByteArray &);
// The table keeps these function pointers in a column and QFETCH takes them out by type, which
// goes through Qt's meta-type system.
Q_DECLARE_METATYPE(Send)

namespace {
// The commands without an argument, in the shape of the others.
void openLink(CommControl &p, const QByteArray &) { CommandSet::SendOpenLink(p); }
void closeLink(CommControl &p, const QByteArray &) { CommandSet::SendCloseLink(p); }
} // namespace

class TestCommandSet : public QObject
{
    Q_OBJECT

private slots:
    void eachCommandIsOneWrite_data();
    void eachCommandIsOneWrite();
    void resetIsThreeSingleCharacterWrites();
};

// Each command is its code, the argument exactly as given, and CR.
void TestCommandSet::eachCommandIsOneWrite_data()
{
    QTest::addColumn<Send>("send");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("written");

    using namespace CommandSet;
    // The cast gives the cell exactly the type of the "send" column, since QTest checks each
    // cell's type against its column.
    QTest::newRow("own address") << Send(SendOwnAddress) << QByteArray("6E") << QByteArray("/I6E\r");
    QTest::newRow("own address lower case as typed") << Send(SendOwnAddress) << QByteArray("6e") << QByteArray("/I6e\r");
    QTest::newRow("open link") << Send(openLink) << QByteArray() << QByteArray("/O\r");
    QTest::newRow("close link") << Send(closeLink) << QByteArray() << QByteArray("/C\r");
    QTest::newRow("destination, no blank after code") << Send(SendDestination) << QByteArray("4E") << QByteArray("/D4E\r");
    QTest::newRow("destination with blank as typed") << Send(SendDestination) << QByteArray("4 E") << QByteArray("/D4 E\r");
    QTest::newRow("master tx") << Send(SendMasterTx) << QByteArray("~00~01~02") << QByteArray("/T~00~01~02\r");
    QTest::newRow("master tx empty") << Send(SendMasterTx) << QByteArray() << QByteArray("/T\r");
    QTest::newRow("master tx half of txrx") << Send(SendMasterTxRx) << QByteArray("~00~01~02") << QByteArray("/*T~00~01~02\r");
    QTest::newRow("master tx half empty") << Send(SendMasterTxRx) << QByteArray() << QByteArray("/*T\r");
    QTest::newRow("master rx") << Send(SendMasterRx) << QByteArray("1") << QByteArray("/R1\r");
    QTest::newRow("master rx not reformatted") << Send(SendMasterRx) << QByteArray("1.5") << QByteArray("/R1.5\r");
    QTest::newRow("slave tx") << Send(SendSlaveTx) << QByteArray("~00~01~02") << QByteArray("/S~00~01~02\r");
    QTest::newRow("slave tx empty") << Send(SendSlaveTx) << QByteArray() << QByteArray("/S\r");
    QTest::newRow("slave tx unchecked text unchanged") << Send(SendSlaveTx) << QByteArray("hello") << QByteArray("/Shello\r");
    // A detour through text would show here: 0xFF read as Latin-1 and written as UTF-8 would
    // become the two bytes C3 BF.
    QTest::newRow("high bytes unchanged") << Send(SendSlaveTx) << QByteArray("\xff\x80", 2) << QByteArray("/S\xff\x80\r");
}

void TestCommandSet::eachCommandIsOneWrite()
{
    QFETCH(Send, send);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, written);
    StubCommControl port;
    port.setPortOpen(true);
    send(port, argument);
    // Comparing the whole list checks the number of writes too: "/I" followed by "6E\r" would fail
    // although the bytes on the line are the same.
    QCOMPARE(port.writes, QList<QByteArray>{written});
}

void TestCommandSet::resetIsThreeSingleCharacterWrites()
{
    StubCommControl port;
    port.setPortOpen(true);
    CommandSet::SendResetCommand(port);
    // Three elements of one byte each, so a single write of three bytes does not pass.
    const QList<QByteArray> expected(3, QByteArray("\x12"));
    QCOMPARE(port.writes, expected);
}

QTEST_GUILESS_MAIN(TestCommandSet)
#include "tst_commandset.moc"
