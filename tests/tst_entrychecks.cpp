/*
 * Feeds tables of texts to ReadNumber and to the checks built for the port, address, byte count
 * and transmit data entries, and compares the number, the verdict and the exact message. Each
 * _data method supplies the rows for the test of the same name. The checks take a text and return
 * a result, so no window is needed and no order of calls matters. Two tests have no table: one
 * compares random decimals with the C library, the other feeds texts of millions of characters.
 */
#include "model/EntryChecks.h"

#include <QRandomGenerator>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace {
const QString kPortMsg = QStringLiteral("Invalid Communications Port Number.");
const QString kOwnMsg = QStringLiteral("Invalid Quarv's Own Slave Address.");
const QString kDstMsg = QStringLiteral("Invalid Destination Slave Address.");
const QString kBytesMsg = QStringLiteral("Invalid Bytes to Read Value.");
const QString kTxFormMsg = QStringLiteral("Invalid Master Tx Data (~00~01...~FF).");
const QString kTxLongMsg = QStringLiteral("Master Tx Data Too Long.");

// With the default group, 99 groups make 297 characters and 100 make 300, the two sides of the
// length limit on transmit data.
QString groups(int count, const QString &group = QStringLiteral("~5A"))
{
    return group.repeated(count);
}
} // namespace

class TestEntryChecks : public QObject
{
    Q_OBJECT

private slots:
    void readNumber_data();
    void readNumber();
    void readNumberMatchesLibraryConversion();
    void comPort_data();
    void comPort();
    void addresses_data();
    void addresses();
    void bytesToRead_data();
    void bytesToRead();
    void masterTxData_data();
    void masterTxData();
    void hugeTextsEndQuickly();
};

void TestEntryChecks::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<double>("value");

    QTest::newRow("empty reads 0") << "" << false << 0.0;
    QTest::newRow("blanks, tabs and LF removed anywhere") << " 1\t2\n3 " << false << 123.0;
    // Blanks, tabs and LF vanish before reading, so digits on both sides join; CR stays and stops
    // the number at 1.
    QTest::newRow("CR is no blank and ends the number") << "1\r2" << false << 1.0;
    QTest::newRow("trailing text ignored") << "3 Street" << false << 3.0;
    QTest::newRow("comma ends the number") << "3,5" << false << 3.0;
    QTest::newRow("second point ends the number") << "1.5.3" << false << 1.5;
    QTest::newRow("second sign ends the number") << "--1" << false << 0.0;
    QTest::newRow("leading plus") << "+5" << false << 5.0;
    QTest::newRow("leading minus") << "-2" << false << -2.0;
    QTest::newRow("point first") << ".5" << false << 0.5;
    QTest::newRow("point last") << "5." << false << 5.0;
    QTest::newRow("lone point reads 0") << "." << false << 0.0;
    // An exponent counts only after a digit of the number itself, so this reads 0 just as the lone
    // point does.
    QTest::newRow("no digit before exponent reads 0") << ".e5" << false << 0.0;
    QTest::newRow("exponent E") << "1E1" << false << 10.0;
    QTest::newRow("exponent d") << "1d1" << false << 10.0;
    QTest::newRow("exponent with sign") << "25e-1" << false << 2.5;
    QTest::newRow("exponent letter without digit is not part") << "1e" << false << 1.0;
    QTest::newRow("exponent sign without digit is not part") << "1e+x" << false << 1.0;
    QTest::newRow("currency sign ends the number") << "$5" << false << 0.0;
    QTest::newRow("decimal rounds correctly") << "0.1" << false << 0.1;
    // The text is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2. The tie goes to the
    // even one, 2^53.
    QTest::newRow("17 digits round to nearest even double") << "9007199254740993" << false << 9007199254740992.0;
    QTest::newRow("tiny value underflows to zero") << "1e-400" << false << 0.0;
    // This lies below the smallest normal double, about 2.2e-308, but above the smallest
    // subnormal, about 4.9e-324, so it must keep its value and sign. 1e-400 in the row above is
    // below both.
    QTest::newRow("negative subnormal kept") << "-1e-320" << false << -1e-320;
    QTest::newRow("largest double") << "1.7976931348623157e308" << false << 1.7976931348623157e308;
    QTest::newRow("beyond largest double is too large") << "1E999" << true << 0.0;
    QTest::newRow("400 nines are too large") << QString(400, QLatin1Char('9')) << true << 0.0;
    // The exponent has 20 digits, more than a 64-bit integer can hold. It must still count as huge
    // instead of wrapping round to some small number; the next row asks the same of the negative
    // side.
    QTest::newRow("huge exponent digits too large") << "1e99999999999999999999" << true << 0.0;
    QTest::newRow("huge negative exponent reads 0") << "1e-99999999999999999999" << false << 0.0;
    // A number whose digits are all zero stays 0 whatever the exponent, so the exponent alone must
    // not decide that a text is too large.
    QTest::newRow("zeros with huge exponent read 0") << "0.000e999" << false << 0.0;
    QTest::newRow("hex") << "&H4E" << false << 78.0;
    QTest::newRow("hex lower prefix and digits") << "&hfe" << false << 254.0;
    QTest::newRow("hex with blanks") << "&H 4 E" << false << 78.0;
    QTest::newRow("hex empty run reads 0") << "&H" << false << 0.0;
    QTest::newRow("hex stops at non-digit") << "&H1G2" << false << 1.0;
    // After &H the letter E is a digit: 1 * 256 + 14 * 16 + 2 = 482. Read as an exponent it would
    // give 100.
    QTest::newRow("hex E is a digit, not an exponent") << "&H1E2" << false << 482.0;
    QTest::newRow("hex largest below 2^32") << "&HFFFFFFFF" << false << 4294967295.0;
    QTest::newRow("hex 2^32 too large") << "&H100000000" << true << 0.0;
    // The limit is on the value, not on the count of digits: 18 digits are fine here because they
    // amount to 255.
    QTest::newRow("hex leading zeros never too large") << "&H0000000000000000FF" << false << 255.0;
    QTest::newRow("octal") << "&O777" << false << 511.0;
    QTest::newRow("octal stops at 8") << "&o78" << false << 7.0;
    // 4 * 8^10 is 2^32, the same limit as for hex.
    QTest::newRow("octal 2^32 too large") << "&O40000000000" << true << 0.0;
    QTest::newRow("ampersand and digit read as octal") << "&17" << false << 15.0;
    QTest::newRow("ampersand alone reads 0") << "&" << false << 0.0;
    QTest::newRow("ampersand other letter reads 0") << "&X12" << false << 0.0;
}

void TestEntryChecks::readNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, tooLarge);
    QFETCH(double, value);
    const NumberRead n = ReadNumber(text);
    QCOMPARE(n.tooLarge, tooLarge);
    // A row that is too large carries 0.0 as a filler, which is not compared. QCOMPARE allows
    // doubles a tiny relative difference, so exactness to the last bit is left to
    // readNumberMatchesLibraryConversion.
    if (!tooLarge)
        QCOMPARE(n.value, value);
}

// Digit-by-digit arithmetic drifts in the last bits; the reading must match
// the C library's correctly rounded conversion on every well-formed decimal.
void TestEntryChecks::readNumberMatchesLibraryConversion()
{
    // strtod takes its decimal point from the locale, which a Qt application sets from the
    // environment on Unix. Under a comma locale it would stop at the point and give wrong expected
    // values.
    std::setlocale(LC_NUMERIC, "C");
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        if (rng.bounded(2))
            text += QLatin1Char('-');
        const int intDigits = int(rng.bounded(25));
        for (int i = 0; i < intDigits; ++i)
            text += QChar('0' + int(rng.bounded(10)));
        text += QLatin1Char('.');
        // Without integer digits at least one fraction digit is added, so a lone point, which is
        // no well-formed decimal, cannot arise.
        const int fracDigits = int(rng.bounded(25)) + (intDigits == 0 ? 1 : 0);
        for (int i = 0; i < fracDigits; ++i)
            text += QChar('0' + int(rng.bounded(10)));
        // Exponents run from -300 to 299. With up to 24 integer digits the value can pass the
        // largest double, about 1.8e308, so the too large branch is reached as well.
        if (rng.bounded(2))
            text += QStringLiteral("e%1").arg(int(rng.bounded(600)) - 300);

        const QByteArray c = text.toLatin1();
        errno = 0;
        const double expected = std::strtod(c.constData(), nullptr);
        const NumberRead n = ReadNumber(text);
        if (std::isinf(expected)) {
            QVERIFY2(n.tooLarge, qPrintable(text));
        } else {
            QVERIFY2(!n.tooLarge, qPrintable(text));
            // The comparison is exact on purpose. On failure both values are printed with 17
            // significant digits, enough to tell any two doubles apart.
            QVERIFY2(n.value == expected, qPrintable(QStringLiteral("%1 read as %2, library gives %3")
                                                         .arg(text).arg(n.value, 0, 'g', 17).arg(expected, 0, 'g', 17)));
        }
    }
}

void TestEntryChecks::comPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: refused

    QTest::newRow("initial text") << "1" << 1;
    QTest::newRow("leading zero") << "01" << 1;
    QTest::newRow("leading blank") << " 1" << 1;
    QTest::newRow("trailing blank") << "1 " << 1;
    QTest::newRow("upper bound") << "99" << 99;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("above bound") << "100" << 0;
    QTest::newRow("negative") << "-2" << 0;
    // Halves go to the even neighbour, so 0.5 would become 0 and 99.5 would become 100, both
    // outside 1 to 99.
    QTest::newRow("half below bound") << "0.5" << 0;
    QTest::newRow("half above bound") << "99.5" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("name instead of number") << "COM1" << 0;
    QTest::newRow("ampersand") << "&" << 0;
    QTest::newRow("trailing letter") << "3x" << 3;
    QTest::newRow("comma") << "3,5" << 3;
    QTest::newRow("trailing word") << "3 Street" << 3;
    QTest::newRow("inner blank removed") << "1 5" << 15;
    QTest::newRow("half rounds to even up") << "1.5" << 2;
    QTest::newRow("half rounds to even down") << "2.5" << 2;
    QTest::newRow("half rounds to even 3.5") << "3.5" << 4;
    QTest::newRow("half rounds to even 98.5") << "98.5" << 98;
    QTest::newRow("not half rounds nearest") << "2.51" << 3;
    QTest::newRow("exponent E") << "1E1" << 10;
    QTest::newRow("exponent d") << "1d1" << 10;
    QTest::newRow("hex prefix") << "&H10" << 16;
    QTest::newRow("too large") << "1E999" << 0;
}

void TestEntryChecks::comPort()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const CheckOutcome outcome = CheckComPort(text);
    QCOMPARE(outcome.accepted, port != 0);
    if (port != 0) {
        QCOMPARE(outcome.portNumber, port);
        QVERIFY(outcome.message.isEmpty());
    } else {
        QCOMPARE(outcome.message, kPortMsg);
    }
}

void TestEntryChecks::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ownAccepted");
    QTest::addColumn<bool>("dstAccepted");

    QTest::newRow("initial own address 6E") << "6E" << true << true;
    for (const char *t : {"4E", "4e", " 4E", "4 E", "004E"})
        QTest::addRow("78 as \"%s\"", t) << t << true << true;
    QTest::newRow("2") << "2" << true << true;
    QTest::newRow("02") << "02" << true << true;
    QTest::newRow("FE") << "FE" << true << true;
    QTest::newRow("fe") << "fe" << true << true;
    QTest::newRow("leading digits count: 4G") << "4G" << true << true;
    // Address texts are read as bare hex digits from the start, so "&H4E" has no leading digit and
    // "0x4E" stops after its 0. Both read 0, which is refused as own address but accepted as
    // destination.
    for (const char *t : {"0", "00", "", "G4", "-2", "&H4E", "0x4E"})
        QTest::addRow("reads 0: \"%s\"", t) << t << false << true;
    QTest::newRow("odd FF") << "FF" << false << false;
    QTest::newRow("odd 4F") << "4F" << false << false;
    QTest::newRow("point ends run: 1.5 reads 1") << "1.5" << false << false;
    QTest::newRow("above range 100") << "100" << false << false;
    QTest::newRow("above range FFFE") << "FFFE" << false << false;
    // 1E2 is 482 here, above the largest address FE (254). The bytes to read check takes the same
    // text as 1 * 10^2 = 100 and accepts it.
    QTest::newRow("E is a hex digit: 1E2 reads 482") << "1E2" << false << false;
    QTest::newRow("too large 123456789") << "123456789" << false << false;
}

void TestEntryChecks::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, ownAccepted);
    QFETCH(bool, dstAccepted);

    const CheckOutcome own = CheckOwnAddress(text);
    QCOMPARE(own.accepted, ownAccepted);
    QCOMPARE(own.message, ownAccepted ? QString() : kOwnMsg);

    const CheckOutcome dst = CheckDstSlaveAddr(text);
    QCOMPARE(dst.accepted, dstAccepted);
    QCOMPARE(dst.message, dstAccepted ? QString() : kDstMsg);
}

void TestEntryChecks::bytesToRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    for (const char *t : {"1", "0", "100", "1.5", "1E2", " 5", "&H64"})
        QTest::addRow("in range \"%s\"", t) << t << true;
    for (const char *t : {"", "abc", "x9"})
        QTest::addRow("reads 0 \"%s\"", t) << t << true;
    // 100.5 is refused though rounding half to even would make it 100: the range of 0 to 100
    // applies to the number as read. &H65 is 101, one past the bound.
    for (const char *t : {"101", "100.5", "-1", "2E2", "&H65", "1E999"})
        QTest::addRow("refused \"%s\"", t) << t << false;
    QTest::newRow("negative subnormal is below 0") << "-1e-320" << false;
    // The value underflows to -0, which is not less than 0 and so passes, while the subnormal in
    // the row above is still a true negative.
    QTest::newRow("negative underflow reads -0") << "-1e-400" << true;
}

void TestEntryChecks::bytesToRead()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const CheckOutcome outcome = CheckBytesToRead(text);
    QCOMPARE(outcome.accepted, accepted);
    QCOMPARE(outcome.message, accepted ? QString() : kBytesMsg);
}

void TestEntryChecks::masterTxData_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("empty has no group") << "" << "";
    QTest::newRow("initial text") << "~00~01~02" << "";
    QTest::newRow("lower case and mixed") << "~ff~4E" << "";
    // The digits of a group are read up to the first character that is not hex, so this group
    // reads 4.
    QTest::newRow("leading hex digit counts") << "~4G" << "";
    QTest::newRow("blank removed before reading") << "~ 1" << "";
    QTest::newRow("99 groups") << groups(99) << "";
    QTest::newRow("length 2") << "~0" << kTxFormMsg;
    QTest::newRow("length 5") << "~00~0" << kTxFormMsg;
    // The blank counts towards the length: four characters are no multiple of three, so the text
    // is refused before its groups are read.
    QTest::newRow("length 4") << "~00 " << kTxFormMsg;
    QTest::newRow("100 good groups") << groups(100) << kTxLongMsg;
    QTest::newRow("100 groups, first bad: length wins") << (QStringLiteral("!!!") + groups(99)) << kTxLongMsg;
    // The rows fix the order of the checks: first that the length is a multiple of three, then
    // that it is below 300, then the groups. 301 characters fail the first check, so the message
    // is about the form, not the length.
    QTest::newRow("301 characters") << (groups(100) + QLatin1Char('~')) << kTxFormMsg;
    QTest::newRow("first bad group only") << "~00~ZZ~0G" << "Invalid Master Tx Data (~ZZ).";
    QTest::newRow("first character not tilde") << "!00" << "Invalid Master Tx Data (!00).";
    QTest::newRow("groups from the first character") << "~00 01" << "Invalid Master Tx Data ( 01).";
    // A group that reads 0 passes only when written as 00. Here "0 " reads 0 but is not 00, so the
    // group is named in the message, blank included.
    QTest::newRow("blank reads 0") << "~0 " << "Invalid Master Tx Data (~0 ).";
    QTest::newRow("two blanks") << "~  " << "Invalid Master Tx Data (~  ).";
    QTest::newRow("sign") << "~-1" << "Invalid Master Tx Data (~-1).";
    QTest::newRow("non-hex first") << "~x1" << "Invalid Master Tx Data (~x1).";
    QTest::newRow("zero written otherwise") << "~0 0" << kTxFormMsg;
    QTest::newRow("markup-like group") << "<b>" << "Invalid Master Tx Data (<b>).";
    QTest::newRow("fullwidth tilde is not a tilde") << QStringLiteral("\uFF5E00") << QStringLiteral("Invalid Master Tx Data (\uFF5E00).");
    QTest::newRow("fullwidth zeros are not 00") << QStringLiteral("~\uFF10\uFF10") << QStringLiteral("Invalid Master Tx Data (~\uFF10\uFF10).");
}

void TestEntryChecks::masterTxData()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const CheckOutcome outcome = CheckMasterTxData(text);
    QCOMPARE(outcome.accepted, message.isEmpty());
    QCOMPARE(outcome.message, message);
}

void TestEntryChecks::hugeTextsEndQuickly()
{
    const QString digits(2'000'000, QLatin1Char('7'));
    QVERIFY(ReadNumber(digits).tooLarge);
    // Two million sevens after the point must still give the double nearest to 7/9, as the short
    // literal does.
    QCOMPARE(ReadNumber(QStringLiteral("0.") + digits).value, 0.7777777777777778);
    QVERIFY(!CheckComPort(digits).accepted);
    // 3,000,000 is a multiple of three and so is too long; one character more breaks the form, and
    // that message comes first.
    QCOMPARE(CheckMasterTxData(QString(3'000'000, QLatin1Char('~'))).message, kTxLongMsg);
    QCOMPARE(CheckMasterTxData(QString(3'000'001, QLatin1Char('~'))).message, kTxFormMsg);
    // No time is measured here. Removing blanks one by one, shifting the rest each time, would
    // take some 5 * 10^11 moves and show as a test that hangs.
    QVERIFY(CheckBytesToRead(QString(1'000'000, QLatin1Char(' ')) + QStringLiteral("5")).accepted);
}

QTEST_GUILESS_MAIN(TestEntryChecks)
#include "tst_entrychecks.moc"
