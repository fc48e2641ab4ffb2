/*
 * Each test feeds hand-written Telnet bytes to a TelnetComPort and compares what its getters then
 * report. Bytes go in through take, which returns the user data left once negotiation is removed;
 * settled, refusal, modemState and suspended show what the negotiation has led to so far, and
 * replies holds what is to be sent back. The byte strings are built from hex text by two small
 * helpers, and most ports are new, so state carries over only between the take calls of one case.
 */
#include "platform/TelnetComPort.h"

#include <QtTest>

using Quarvzt::TelnetComPort;

namespace {

// The spaces only group the digits for the reader: "fffa2c65 00004b00 fff0" becomes ten bytes.
QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// What a far end says: each piece as ser2net sends it, in hex.
const char *const kAgrees = "fffd2c fffb00 fffd00 fffb03 fffd03"; // DO COM-PORT, WILL/DO BINARY, WILL/DO SGA
// An answer is ff fa 2c, a code, the value, then ff f0. The code is that of the request in
// startAsksForTheAdaptersLine plus 100: 01 asks for the baud, 0x65 (101) answers it. The baud
// takes four bytes, high byte first: 0x4b00 is 19200.
const char *const kBaud19200 = "fffa2c65 00004b00 fff0";
const char *const kData8 = "fffa2c6608fff0";
const char *const kParityNone = "fffa2c6701fff0";
const char *const kStop1 = "fffa2c6801fff0";
const char *const kXonXoff = "fffa2c6902fff0";

// Joins the pieces in the order given, which matters where the first wrong answer decides the
// refusal. One piece may hold several commands, as kAgrees does.
QByteArray answers(std::initializer_list<const char *> pieces)
{
    QByteArray out;
    for (const char *p : pieces)
        out += hex(p);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests; one ending in _data is not a test itself but fills the
// rows for the slot it is named after.
class TestTelnetComPort : public QObject
{
    Q_OBJECT
private slots:
    void startAsksForTheAdaptersLine();
    void escapeDoublesIac_data();
    void escapeDoublesIac();
    void dataComesThroughInAnyPieces();
    void farEndAnswers_data();
    void farEndAnswers();
    void otherOptionsDeclinedOnce();
    void flowSuspendAndModemState();
};

// The bytes RFC 854 and RFC 2217 give for 19200 baud, 8N1, XON/XOFF both
// ways, DTR and RTS on, after the options this side will and wants.
void TestTelnetComPort::startAsksForTheAdaptersLine()
{
    // The order is part of the check: options first, then baud, data bits, parity and stop bits,
    // then code 05 four times, for outbound flow, inbound flow, DTR and RTS.
    const QByteArray expected = hex("fffb2c fffb00 fffd00 fffb03 fffd03"
                                    "fffa2c01 00004b00 fff0"
                                    "fffa2c0208fff0 fffa2c0301fff0 fffa2c0401fff0"
                                    "fffa2c0502fff0 fffa2c050ffff0 fffa2c0508fff0 fffa2c050bfff0");
    QCOMPARE(TelnetComPort().start().toHex(' '), expected.toHex(' '));
}

void TestTelnetComPort::escapeDoublesIac_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("sent");
    // The FF here is two letters of text, not a byte 255, so nothing is doubled.
    QTest::newRow("no 255") << QByteArray("/T~00~FF\r") << QByteArray("/T~00~FF\r");
    QTest::newRow("one 255") << hex("2fff0d") << hex("2fffff0d");
    // Three of the four bytes are 255 and each is doubled, giving seven.
    QTest::newRow("255 at both ends and twice") << hex("ff41ffff") << hex("ffff41ffffffff");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestTelnetComPort::escapeDoublesIac()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, sent);
    QCOMPARE(TelnetComPort::escape(data).toHex(' '), sent.toHex(' '));
    // And the far end's escaping undone: the data again.
    TelnetComPort port;
    QCOMPARE(port.take(sent).toHex(' '), data.toHex(' '));
}

// Data among negotiation, a NOP, a value with a 255 in it, cut anywhere:
// the same data, the same state.
void TestTelnetComPort::dataComesThroughInAnyPieces()
{
    // The baud value 0000ffff travels with both 255s doubled. The right baud follows later, yet
    // the refusal checked below must stay. The lone ff ending one literal pairs with the ff
    // opening the next, making one 255 of data.
    const QByteArray stream = hex("2f4f") + answers({kAgrees}) + hex("ffff") + hex("fff1") + hex("4343")
            + hex("fffa2c65 0000 ffff ffff fff0") + answers({kBaud19200, kData8, kParityNone, kStop1, kXonXoff})
            + hex("0d fffa2c6bb0fff0 ff") + hex("ff 0d");
    const QByteArray data = hex("2f4f ff 4343 0d ff 0d");
    // Both ends are included, so one of the two takes may be empty. A cut inside a command passes
    // only if the port keeps its half-read state between calls.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        TelnetComPort port;
        QByteArray got = port.take(stream.left(cut));
        got += port.take(stream.mid(cut));
        QVERIFY2(got == data, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(QString::fromLatin1(got.toHex(' ')))));
        // 255s inside a value, escaped, are the value's: 65535 baud, refused.
        QCOMPARE(port.refusal(), QStringLiteral("it set 65535 baud, not 19200"));
        QCOMPARE(port.modemState().value_or(0), uchar(0xb0));
    }
    // Here a command is spread over more than two calls: the baud answer alone takes ten.
    TelnetComPort bytewise;
    QByteArray got;
    for (const char c : stream)
        got += bytewise.take(QByteArray(1, c));
    QCOMPARE(got.toHex(' '), data.toHex(' '));
}

// A row that is not settled and has an empty refusal means the port is still waiting. The ser2net
// row ends with inbound flow 10 where start asks for 0f, and still counts as settled.
void TestTelnetComPort::farEndAnswers_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("replies");

    // What ser2net 4.3 answered on a pseudo-terminal (no modem lines: DTR and
    // RTS unanswered), byte for byte: it offers to echo, which is declined.
    QTest::newRow("ser2net 4.3 on a pseudo-terminal")
            << hex("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c fffa2c6b00fff0 fffd03 fffa2c65 00004b00 fff0"
                   "fffa2c6608fff0 fffa2c6701fff0 fffa2c6801fff0 fffa2c6902fff0 fffa2c6910fff0")
            << true << "" << hex("fffe01");
    QTest::newRow("as asked") << answers({kAgrees, kBaud19200, kData8, kParityNone, kStop1, kXonXoff}) << true << "" << QByteArray();
    QTest::newRow("DTR, RTS and inbound flow answered too")
            << answers({kAgrees, kBaud19200, kData8, kParityNone, kStop1, kXonXoff, "fffa2c690ffff0", "fffa2c6908fff0",
                        "fffa2c690bfff0"})
            << true << "" << QByteArray();
    QTest::newRow("a setting not yet answered") << answers({kAgrees, kBaud19200, kData8, kParityNone, kStop1}) << false << "" << QByteArray();
    QTest::newRow("Com Port Control not yet agreed") << answers({kBaud19200, kData8, kParityNone, kStop1, kXonXoff}) << false << "" << QByteArray();
    // 0x2580 is 9600.
    QTest::newRow("another baud") << answers({kAgrees, "fffa2c65 00002580 fff0", kData8, kParityNone, kStop1, kXonXoff}) << false
                                  << "it set 9600 baud, not 19200" << QByteArray();
    QTest::newRow("7 data bits") << answers({kAgrees, kBaud19200, "fffa2c6607fff0", kParityNone, kStop1, kXonXoff}) << false
                                 << "it set 7 data bits, not 8" << QByteArray();
    QTest::newRow("even parity") << answers({kAgrees, kBaud19200, kData8, "fffa2c6703fff0", kStop1, kXonXoff}) << false
                                 << "it set parity even, not none" << QByteArray();
    QTest::newRow("2 stop bits") << answers({kAgrees, kBaud19200, kData8, kParityNone, "fffa2c6802fff0", kXonXoff}) << false
                                 << "it set 2 stop bits, not 1" << QByteArray();
    QTest::newRow("no flow control") << answers({kAgrees, kBaud19200, kData8, kParityNone, kStop1, "fffa2c6901fff0"}) << false
                                     << "it set no flow control, not XON/XOFF" << QByteArray();
    QTest::newRow("Com Port Control refused") << answers({"fffe2c"}) << false << "it does not take Com Port Control (RFC 2217)" << QByteArray();
    QTest::newRow("binary refused") << answers({"fffd2c fffc00"}) << false << "it does not send binary data (Telnet's BINARY)" << QByteArray();
    // Both the baud and the data bits are wrong; the later answer must not replace the first
    // refusal.
    QTest::newRow("the first wrong answer is the one said")
            << answers({kAgrees, "fffa2c65 00002580 fff0", "fffa2c6607fff0"}) << false << "it set 9600 baud, not 19200" << QByteArray();
}

void TestTelnetComPort::farEndAnswers()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, settled);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, replies);
    // start is not called, yet agreement to the options it would ask for must bring no reply.
    TelnetComPort port;
    QCOMPARE(port.take(said), QByteArray());
    QCOMPARE(port.settled(), settled);
    QCOMPARE(port.refusal(), refusal);
    QCOMPARE(port.replies().toHex(' '), replies.toHex(' '));
}

// Echo, terminal type and the like are declined, each once however often asked.
void TestTelnetComPort::otherOptionsDeclinedOnce()
{
    TelnetComPort port;
    // An offer (fb) is declined with fe, a request (fd) with fc. The far end's own offer of 2c is
    // declined too: that option is wanted in one direction only.
    QCOMPARE(port.take(hex("fffb01 fffd18 fffb2c")), QByteArray());
    QCOMPARE(port.replies().toHex(' '), hex("fffe01 fffc18 fffe2c").toHex(' '));
    QCOMPARE(port.take(hex("fffb01 fffd18 fffb01")), QByteArray());
    // Empty also because the earlier call to replies took away what was queued.
    QCOMPARE(port.replies(), QByteArray());
}

void TestTelnetComPort::flowSuspendAndModemState()
{
    TelnetComPort port;
    QVERIFY(!port.suspended());
    // No value at all until the far end reports one, which differs from a reported 0.
    QVERIFY(!port.modemState());
    port.take(hex("fffa2c6cfff0"));
    QVERIFY(port.suspended());
    // Code 6c suspended the flow above; 6d resumes it, and the modem state ahead of it in the same
    // take is kept.
    port.take(hex("fffa2c6b30fff0 fffa2c6dfff0"));
    QVERIFY(!port.suspended());
    QCOMPARE(port.modemState().value_or(0), uchar(0x30));
}

// No window is involved, so the test runs without a display.
QTEST_GUILESS_MAIN(TestTelnetComPort)
#include "tst_telnetcomport.moc"
