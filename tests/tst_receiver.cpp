/*
 * Feeds raw bytes to the receiver through the fixture's port and checks what follows: the status
 * and data lines, buttons, timers, the state of the port and what is written back. Except for the
 * check of the code table, each test builds a ModelFixture, opens the link and then calls feed.
 * The receiver gathers characters in pendingLine, leaving out '*' and LF, until a CR comes; the
 * first four characters then choose the action and the rest is its data. That pending line is the
 * state carried from one feed to the next, so several tests cut their input at awkward places.
 */
#include "adapter/Answer.h"
#include "support/ModelFixture.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// Put into both lines before a feed. Finding it again shows that the answer left the line alone,
// which an empty text would not tell apart from clearing it.
const QString kOld = QStringLiteral("old");
}

class TestReceiver : public QObject
{
    Q_OBJECT

private slots:
    void tableHasItsRowsInOrder();
    void dispatch_data();
    void dispatch();
    void lineOverSeveralEvents();
    void twoLinesInOneEvent();
    void starsAndLineFeedsAreDropped_data();
    void starsAndLineFeedsAreDropped();
    void shortLinesLeaveNoTrace_data();
    void shortLinesLeaveNoTrace();
    void partialLineSurvivesCloseAndReopen();
    void closeConfirmationEndsTheLoop();
    void slaveRequestWithEmptyText();
    void lineNeverHoldsDroppedCharacters();
    void severalCharactersPerRead_data();
    void severalCharactersPerRead();
    void overlongLineKeepsItsStart();
};

void TestReceiver::tableHasItsRowsInOrder()
{
    // In the order of the AnswerKind values: the loop below turns each index into a kind, so a
    // code added or moved in one place has to be added or moved in the other.
    const char *expected[] = {"/OCC", "/MTC", "/MRC", "/STC", "/CCC", "/SRC", "/GRC", "/STR", "/SNA", "/I81",
                              "/I83", "/I84", "/I85", "/I88", "/I89", "/I8A", "/I8F", "/I90"};
    QCOMPARE(Quarvzt::kAnswerCodeCount, int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        QCOMPARE(Quarvzt::answerKind(expected[i]), Quarvzt::AnswerKind(i));
        QCOMPARE(QByteArray(Quarvzt::answerCode(Quarvzt::AnswerKind(i))), QByteArray(expected[i]));
    }
    // Near misses in case and length. The lookup wants the exact code, so "/OCCX" is unknown here,
    // while a received line is cut to four characters before it is looked up.
    for (const char *other : {"/ZZZ", "/occ", "/OC", "/OCCX", ""})
        QCOMPARE(Quarvzt::answerKind(other), Quarvzt::AnswerKind::Unknown);
}

// Before each line: link up, an operation running (four buttons off, watchdog
// on), "old" in both lines, and the tag given.
void TestReceiver::dispatch_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("activeTag"); // MTx, MRx or MTxRx
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("data");
    // One digit a button, 1 for enabled: "01111" is a link that is open and idle, "00001" leaves
    // only Close.
    QTest::addColumn<QString>("buttons"); // Open MTx MRx MTxRx Close
    // Letters of the timers running afterwards: W watchdog, A auto-repeat, R retry. An empty text
    // means that the watchdog started beforehand was stopped.
    QTest::addColumn<QString>("timers");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QList<QByteArray>>("writes");

    const QList<QByteArray> none;
    QTest::newRow("/OCC open confirmed") << QByteArray("/OCC\r") << "MTx" << "<</OCC Quarv/ZT Link Open>>" << kOld << "01111" << "" << true << none;
    QTest::newRow("/MTC completes, auto-repeat timer") << QByteArray("/MTC\r") << "MTx" << "<</MTC I2C Master Tx Complete>>" << kOld << "00000" << "A" << true << none;
    // The adapter sends the same code for both kinds of read, so the wording depends on the tag of
    // the operation under way.
    QTest::newRow("/MRC after MRx") << QByteArray("/MRC~01~02\r") << "MRx" << "<</MRC I2C Master Rx Complete>>" << "~01~02" << "00000" << "A" << true << none;
    QTest::newRow("/MRC after MTxRx") << QByteArray("/MRC~7F\r") << "MTxRx" << "<</MRC I2C Master TxRx Complete>>" << "~7F" << "00000" << "A" << true << none;
    // Nothing follows the code, so the data line becomes empty instead of keeping its old text.
    QTest::newRow("/MRC of four characters empties data") << QByteArray("/MRC\r") << "MRx" << "<</MRC I2C Master Rx Complete>>" << "" << "00000" << "A" << true << none;
    // A slave event does not end the master operation under way: buttons stay off and the watchdog
    // goes on, as with /SRC, /GRC and /STR.
    QTest::newRow("/STC leaves watchdog") << QByteArray("/STC\r") << "MTx" << "/STC Slave Tx Complete" << kOld << "00000" << "W" << true << none;
    QTest::newRow("/CCC closes port") << QByteArray("/CCC\r") << "MTx" << "<</CCC Quarv/ZT Link Closed>>" << kOld << "00000" << "" << false << none;
    QTest::newRow("/SRC shows data twice") << QByteArray("/SRC~11~22\r") << "MTx" << "/SRC Slave Rx Data = ~11~22" << "~11~22" << "00000" << "W" << true << none;
    QTest::newRow("/GRC shows data twice") << QByteArray("/GRC~33\r") << "MTx" << "/GRC Gen. Call Slave Rx Data = ~33" << "~33" << "00000" << "W" << true << none;
    // The reply is "/S", the slave data entry of the fixture and a CR.
    QTest::newRow("/STR answered with slave data") << QByteArray("/STR\r") << "MTx" << "<</STR Slave Tx Request>>" << kOld << "00000" << "W" << true << QList<QByteArray>{"/S~00~01~02\r"};
    QTest::newRow("/SNA hands buttons back") << QByteArray("/SNA\r") << "MTx" << "<</SNA Slave Not Acknowledging, Check Address>>" << kOld << "01111" << "" << true << none;
    QTest::newRow("/I81 busy, retry timer") << QByteArray("/I81\r") << "MTx" << "<</I81 Quarv/ZT Busy>>" << kOld << "00000" << "R" << true << none;
    QTest::newRow("/I83 arbitration loss, retry timer") << QByteArray("/I83\r") << "MTx" << "<</I83 I2C Bus Arbitration Loss Detected>>" << kOld << "00000" << "R" << true << none;
    QTest::newRow("/I84 bus error") << QByteArray("/I84\r") << "MTx" << "<</I84 I2C Bus Error Detected>>" << kOld << "01111" << "" << true << none;
    QTest::newRow("/I85 close alone") << QByteArray("/I85\r") << "MTx" << "<</I85 I2C Bus Time-Out Detected>>" << kOld << "00001" << "" << true << none;
    QTest::newRow("/I88 keeps buttons") << QByteArray("/I88\r") << "MTx" << "/I88 Quarv/ZT Connection Closed" << kOld << "00000" << "" << true << none;
    QTest::newRow("/I89 invalid argument") << QByteArray("/I89\r") << "MTx" << "/I89 Invalid Command Argument" << kOld << "01111" << "" << true << none;
    QTest::newRow("/I8A keeps buttons") << QByteArray("/I8A\r") << "MTx" << "/I8A Slave Tx Request Not Active" << kOld << "00000" << "" << true << none;
    QTest::newRow("/I8F invalid command") << QByteArray("/I8F\r") << "MTx" << "/I8F Invalid Quarv/ZT Command" << kOld << "01111" << "" << true << none;
    QTest::newRow("/I90 overflow") << QByteArray("/I90\r") << "MTx" << "/I90 Quarv/ZT RS-232 Rx Buffer Overflow" << kOld << "01111" << "" << true << none;
    // A line with an unknown code still ends the wait: the watchdog stops and the four buttons
    // come back.
    QTest::newRow("unknown code shows whole line") << QByteArray("/XYZ 12\r") << "MTx" << "/XYZ 12" << kOld << "01111" << "" << true << none;
    QTest::newRow("lower-case code matches no row") << QByteArray("/mtc\r") << "MTx" << "/mtc" << kOld << "01111" << "" << true << none;
    // The X counts as data, which /MTC does not use, so the data line keeps its old text.
    QTest::newRow("code is four characters exactly") << QByteArray("/MTCX\r") << "MTx" << "<</MTC I2C Master Tx Complete>>" << kOld << "00000" << "A" << true << none;
    // Each byte becomes the character of the same number. Read as UTF-8, these two would be
    // invalid and their values lost.
    QTest::newRow("high bytes shown as Latin-1") << QByteArray("/SRC\xe9\xff\r") << "MTx" << QString::fromLatin1("/SRC Slave Rx Data = \xe9\xff") << QString::fromLatin1("\xe9\xff") << "00000" << "W" << true << none;
}

void TestReceiver::dispatch()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, activeTag);
    QFETCH(QString, status);
    QFETCH(QString, data);
    QFETCH(QString, buttons);
    QFETCH(QString, timers);
    QFETCH(bool, portOpen);
    QFETCH(QList<QByteArray>, writes);

    ModelFixture c;
    c.openLink();
    c.makeActive(activeTag);
    c.setButtons(QStringLiteral("00000"));
    // Running beforehand, so that each row can tell an answer that stops the watchdog from one
    // that leaves it.
    c.model->watchDogTimer().start();
    // Set after openLink and makeActive, since both put their own text in the status line.
    c.status = kOld;
    c.data = kOld;
    const QString tagsBefore = c.tags();

    c.port->feed(line);

    QCOMPARE(c.status, status);
    QCOMPARE(c.data, data);
    QCOMPARE(c.buttons(), buttons);
    QCOMPARE(c.timers(), timers);
    QCOMPARE(c.model->link().isOpen(), portOpen);
    QCOMPARE(c.port->writes, writes);
    // An answer ends or continues an operation but does not change which one is marked active.
    QCOMPARE(c.tags(), tagsBefore);
    QCOMPARE(c.model->autoRepeat(), false);
    QVERIFY(c.messages.isEmpty());
    // The line has been used up; anything left would be put in front of the next answer.
    QVERIFY(c.model->receiver().pendingLine().isEmpty());
}

void TestReceiver::lineOverSeveralEvents()
{
    ModelFixture c;
    c.openLink();
    c.makeActive(QStringLiteral("MRx"));
    // The cuts fall inside the code and inside the data, and neither may matter.
    c.port->feed("/MR");
    c.port->feed("C~0");
    QCOMPARE(c.model->receiver().pendingLine(), QByteArray("/MRC~0"));
    // Still the text from makeActive: without a CR nothing is acted on, though the code is
    // complete by now.
    QCOMPARE(c.status, QStringLiteral("<<Master Rx in Progress>>"));
    c.port->feed("1\r");
    QCOMPARE(c.status, QStringLiteral("<</MRC I2C Master Rx Complete>>"));
    QCOMPARE(c.data, QStringLiteral("~01"));
}

void TestReceiver::twoLinesInOneEvent()
{
    ModelFixture c;
    c.openLink();
    c.port->feed("/SRC~01\r/MTC\r");
    // The status is that of the second line, while the data is still that of the first, because
    // /MTC does not touch it.
    QCOMPARE(c.status, QStringLiteral("<</MTC I2C Master Tx Complete>>"));
    QCOMPARE(c.data, QStringLiteral("~01"));
    QCOMPARE(c.timers(), QStringLiteral("A"));
}

void TestReceiver::starsAndLineFeedsAreDropped_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("data");

    QTest::newRow("star inside the code") << QByteArray("/M*TC\r") << "<</MTC I2C Master Tx Complete>>" << "";
    // Without the two stars and the LF this reads "/SRC~01".
    QTest::newRow("stars and LF in the data") << QByteArray("/SRC~*0\n1*\r") << "/SRC Slave Rx Data = ~01" << "~01";
    // If the LF were kept, the second line would begin with it, and its first four characters
    // would be "\n/SR", no known code.
    QTest::newRow("LF after CR adds nothing") << QByteArray("/STC\r\n/SRC~02\r\n") << "/SRC Slave Rx Data = ~02" << "~02";
    QTest::newRow("leading stars and LF") << QByteArray("**\n\n/GRC~03\r") << "/GRC Gen. Call Slave Rx Data = ~03" << "~03";
}

void TestReceiver::starsAndLineFeedsAreDropped()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, status);
    QFETCH(QString, data);
    ModelFixture c;
    c.openLink();
    c.port->feed(input);
    QCOMPARE(c.status, status);
    QCOMPARE(c.data, data);
}

// Anything under four characters is too short to hold a code and is dropped without a word.
void TestReceiver::shortLinesLeaveNoTrace_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("lone CR") << QByteArray("\r");
    QTest::newRow("three characters") << QByteArray("/MT\r");
    // Four characters arrive but three are kept: the length counts after the star is gone. The
    // next row does the same with an LF.
    QTest::newRow("four with a star") << QByteArray("/M*T\r");
    QTest::newRow("four with LF") << QByteArray("/\nMT\r");
    QTest::newRow("CR LF pairs") << QByteArray("\r\n\r\n");
}

void TestReceiver::shortLinesLeaveNoTrace()
{
    QFETCH(QByteArray, input);
    ModelFixture c;
    c.openLink();
    c.setButtons(QStringLiteral("00000"));
    c.model->watchDogTimer().start();
    c.status = kOld;
    c.data = kOld;
    c.port->feed(input);
    QCOMPARE(c.status, kOld);
    QCOMPARE(c.data, kOld);
    // An unknown code would have given "01111" and stopped the watchdog, so this proves that the
    // line was not treated as one.
    QCOMPARE(c.buttons(), QStringLiteral("00000"));
    QCOMPARE(c.timers(), QStringLiteral("W"));
    QVERIFY(c.model->receiver().pendingLine().isEmpty());
}

void TestReceiver::partialLineSurvivesCloseAndReopen()
{
    ModelFixture c;
    c.openLink();
    // The start of a line that the other half completes only after the port has been shut and
    // opened again.
    c.port->feed("/SR");
    c.model->close();
    // Shut directly and not by a /CCC from the adapter, which would be added to the waiting "/SR"
    // and end the line with its CR.
    c.port->setPortOpen(false);
    c.model->open();
    c.port->feed("C~05\r");
    QCOMPARE(c.status, QStringLiteral("/SRC Slave Rx Data = ~05"));
}

void TestReceiver::closeConfirmationEndsTheLoop()
{
    ModelFixture c;
    c.openLink();
    c.port->feed("/CCC\r/SRC~01\r");
    QVERIFY(!c.model->link().isOpen());
    QCOMPARE(c.status, QStringLiteral("<</CCC Quarv/ZT Link Closed>>"));
    // /SRC came in the same event, but the port was closed by then, so its data must not show.
    QCOMPARE(c.data, QString());
}

void TestReceiver::slaveRequestWithEmptyText()
{
    ModelFixture c;
    c.openLink();
    // An empty entry does not suppress the reply: the adapter still gets "/S" and a CR.
    c.model->setEntry(ModelFixture::Entry::SlaveTxData, QString());
    c.port->feed("/STR\r");
    QCOMPARE(c.port->writes, QList<QByteArray>{"/S\r"});
}

// Whatever the adapter sends and however it is cut up, the line being
// assembled holds none of CR, LF and '*', and the window survives.
void TestReceiver::lineNeverHoldsDroppedCharacters()
{
    ModelFixture c;
    c.openLink();
    // A fixed seed gives the same chunks on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    // The length is given because a zero byte is among the characters. Most are letters and digits
    // of real codes, so that some lines hit the table by chance.
    const QByteArray alphabet("\r\n*/MTCRSOGI0189A~x\x12\x00\xff", 22);
    for (int round = 0; round < 3000; ++round) {
        QByteArray chunk;
        // From 0 to 11 characters, so empty events occur too.
        const int length = int(rng.bounded(12));
        for (int i = 0; i < length; ++i)
            chunk += alphabet[int(rng.bounded(alphabet.size()))];
        // A /CCC put together by chance closes the port; without opening it again the later rounds
        // would have nothing to test.
        if (!c.port->PortOpen())
            c.port->setPortOpen(true);
        c.port->feed(chunk);
        const QByteArray &line = c.model->receiver().pendingLine();
        QVERIFY2(!line.contains('\r') && !line.contains('\n') && !line.contains('*'), line.toHex().constData());
        // Answers such as /MTC and /I81 start timers; stopping them keeps one round from reaching
        // into the next.
        c.model->watchDogTimer().stop();
        c.model->retryTimer().stop();
        c.model->autoRepeatTimer().stop();
    }
}

// However many characters one read of the port gives, the window sees the
// same lines in the same order; the close confirmation ends the read.
void TestReceiver::severalCharactersPerRead_data()
{
    QTest::addColumn<int>("readSize");
    QTest::newRow("one character a read") << 1;
    QTest::newRow("three characters a read") << 3;
    // Here 0 sets no limit on a read.
    QTest::newRow("everything waiting in one read") << 0;
}

void TestReceiver::severalCharactersPerRead()
{
    QFETCH(int, readSize);
    ModelFixture c;
    c.openLink();
    c.port->readSize = readSize;
    c.makeActive(QStringLiteral("MRx"));
    // A reference, so it also shows the statuses added by the feeds below.
    const QStringList &statuses = c.statuses;
    // The cut between the two feeds falls inside a code, behind a star that has to be dropped.
    c.port->feed("/SRC~01\r*/GR");
    c.port->feed("C~02\r\n/STR\r/MRC~03~04\r/CCC\r/SRC~05\r");
    QCOMPARE(statuses, (QStringList{"/SRC Slave Rx Data = ~01", "/GRC Gen. Call Slave Rx Data = ~02", "<</STR Slave Tx Request>>",
                                    "<</MRC I2C Master Rx Complete>>", "<</CCC Quarv/ZT Link Closed>>"}));
    // From /MRC, the last line before the close. Had reading gone on past /CCC, this would be
    // "~05".
    QCOMPARE(c.data, QStringLiteral("~03~04"));
    QCOMPARE(c.port->writes, QList<QByteArray>{"/S~00~01~02\r"});
    QVERIFY(!c.port->PortOpen());
}

// A line without its CR for far longer than any answer keeps its start, holds
// no more memory than that, and is acted on as it stands when the CR comes.
void TestReceiver::overlongLineKeepsItsStart()
{
    ModelFixture c;
    c.openLink();
    c.port->readSize = 0;
    c.port->feed("/ZZZ");
    // Eight of these blocks are 2 MiB, 32 times what the line may hold.
    const QByteArray block(256 * 1024, 'A');
    for (int i = 0; i < 8; ++i)
        c.port->feed(block);
    QCOMPARE(c.model->receiver().pendingLine().size(), 65536); // as the README promises
    // The limit keeps the beginning and drops what comes later; otherwise the code would be lost.
    QVERIFY(c.model->receiver().pendingLine().startsWith("/ZZZAAAA"));
    // Reaching the limit does not act on the line: the status is still the one from opening the
    // link.
    QCOMPARE(c.status, QStringLiteral("<</OCC Quarv/ZT Link Open>>"));

    c.port->feed("\r");
    // The code is unknown, so the whole kept line is shown: 4 characters of code and 65532 of
    // filler.
    QCOMPARE(c.status, QStringLiteral("/ZZZ") + QString(65536 - 4, QLatin1Char('A')));
    QVERIFY(c.model->receiver().pendingLine().isEmpty());
    // What was cut off does not spill into the next line, which is read as usual.
    c.port->feed("/SRC~01\r");
    QCOMPARE(c.status, QStringLiteral("/SRC Slave Rx Data = ~01"));
    QCOMPARE(c.data, QStringLiteral("~01"));
}

QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
