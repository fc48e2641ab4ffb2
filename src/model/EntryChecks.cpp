/*
 * Reads numbers from the operator's text and decides whether each entry may be sent. ReadNumber
 * drops blanks and then reads a hexadecimal, octal or decimal number, stopping at the first
 * character that does not fit; the checks compare the result with a range and return acceptance or
 * a message. Addresses and data bytes are hexadecimal without a prefix, so readHex adds one.
 * AddressValue and DataBytes convert with the same reader but report no errors, so they rely on a
 * check made earlier.
 */
#include "EntryChecks.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Plain ranges are used because QChar::isDigit also accepts digits of other scripts, which
// digitValue could not convert.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

bool isOctDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '7';
}

bool isDecDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Expects a character that one of the tests above accepted. The comparisons rely on the character
// order: digits, then capitals, then small letters.
int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= '9')
        return u - '0';
    if (u >= 'a')
        return u - 'a' + 10;
    return u - 'A' + 10;
}

// The run of digits after "&H" or "&O"; values of 2^32 and more are too large.
NumberRead readRadixRun(const QString &s, int from, int base)
{
    int i = from;
    while (i < s.size() && (base == 16 ? isHexDigit(s[i]) : isOctDigit(s[i])) && s[i] == QLatin1Char('0'))
        ++i;
    quint64 value = 0;
    for (; i < s.size() && (base == 16 ? isHexDigit(s[i]) : isOctDigit(s[i])); ++i) {
        value = value * base + digitValue(s[i]);
        // Tested after each digit, so the value is below 2^32 before the next multiplication and
        // cannot overflow 64 bits. "FFFFFFFF" is read; "100000000" is too large.
        if (value >= (quint64(1) << 32))
            return {true, 0.0};
    }
    return {false, double(value)};
}

NumberRead readDecimal(const QString &s)
{
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }

    std::string intPart;
    std::string fracPart;
    bool point = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isDecDigit(c))
            (point ? fracPart : intPart) += char(c.unicode());
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            break;
    }

    long long exponent = 0;
    if (i < s.size()) {
        const char16_t e = s[i].unicode();
        if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
            int j = i + 1;
            bool expNegative = false;
            if (j < s.size() && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) {
                expNegative = s[j] == QLatin1Char('-');
                ++j;
            }
            // An exponent letter without a digit after it is ignored, so "5E" reads as 5.
            if (j < s.size() && isDecDigit(s[j])) {
                for (; j < s.size() && isDecDigit(s[j]); ++j) {
                    // Digits beyond this size are skipped, which keeps the exponent from
                    // overflowing; the limit of 400 below has long decided the outcome.
                    if (exponent < 1000000000LL)
                        exponent = exponent * 10 + (s[j].unicode() - '0');
                }
                if (expNegative)
                    exponent = -exponent;
            }
        }
    }

    // Decimal magnitude of the leading significant digit, to tell overflow from underflow.
    const std::size_t intLead = intPart.find_first_not_of('0');
    const std::size_t fracLead = fracPart.find_first_not_of('0');
    // No digits at all, or only zeros: the value is zero whatever the exponent says.
    if (intLead == std::string::npos && fracLead == std::string::npos)
        return {false, negative ? -0.0 : 0.0};
    // Counts the places before the point from the first nonzero digit, or minus the zeros after
    // it: "0123.5" gives 3 and "0.05" gives -1.
    const long long leading = intLead != std::string::npos ? (long long)(intPart.size() - intLead)
                                                           : -(long long)fracLead;

    // Exponents this far out are past any double either way; clamping keeps
    // the text short and the outcome the same.
    const long long magnitude = leading + exponent;
    if (magnitude > 400)
        return {true, 0.0};
    if (magnitude < -400)
        return {false, negative ? -0.0 : 0.0};

    std::string number = intPart.empty() ? std::string("0") : intPart;
    if (!fracPart.empty())
        number += '.' + fracPart;
    // The exponent is always written with 'e', which from_chars understands, so "1.5D2" becomes
    // "1.5e2" and reads as 150.
    number += 'e';
    number += std::to_string(exponent);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // The error does not tell which end of the range was passed, so the magnitude decides: "1e309"
    // is too large, while "1e-330" becomes zero.
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude > 0)
            return {true, 0.0};
        value = 0.0;
    } else if (result.ec != std::errc() || !std::isfinite(value)) {
        return {true, 0.0};
    }
    return {false, negative ? -value : value};
}

bool within(const NumberRead &n, double low, double high)
{
    // tooLarge has to be tested as well, since such a result carries the value 0.0, which would
    // pass a range that begins at 0.
    return !n.tooLarge && n.value >= low && n.value <= high;
}

bool isEvenWhole(double v)
{
    return std::fmod(v, 2.0) == 0.0;
}

NumberRead readHex(const QString &text)
{
    return ReadNumber(QStringLiteral("&H") + text);
}

} // namespace

NumberRead ReadNumber(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (const QChar c : text) {
        // Blanks are dropped wherever they stand, so "1 0" reads as 10.
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            s += c;
    }

    if (s.startsWith(QLatin1Char('&'))) {
        if (s.size() < 2)
            return {false, 0.0};
        const QChar kind = s[1];
        if (kind == QLatin1Char('H') || kind == QLatin1Char('h'))
            return readRadixRun(s, 2, 16);
        if (kind == QLatin1Char('O') || kind == QLatin1Char('o'))
            return readRadixRun(s, 2, 8);
        if (isDecDigit(kind))
            return readRadixRun(s, 1, 8); // "&17" is octal, as "&O17"
        return {false, 0.0};
    }
    return readDecimal(s);
}

CheckOutcome CheckComPort(const QString &text)
{
    const NumberRead n = ReadNumber(text);
    // The range is tested before rounding: 0.6 is refused although it would round to 1. Of the
    // halves, 2.5 gives port 2 and 3.5 gives port 4.
    if (!within(n, 1.0, 99.0))
        return CheckOutcome::refuse(QStringLiteral("Invalid Communications Port Number."));
    // Halves go to the even neighbour.
    return CheckOutcome::accept(int(std::nearbyint(n.value)));
}

CheckOutcome CheckOwnAddress(const QString &text)
{
    const NumberRead n = readHex(text);
    // An I2C address in eight-bit form keeps its lowest bit for read or write, so it must be even:
    // "6E" (110) passes, "6F" does not. Zero is the general call and cannot be our own.
    if (!within(n, 2.0, 254.0) || !isEvenWhole(n.value))
        return CheckOutcome::refuse(QStringLiteral("Invalid Quarv's Own Slave Address."));
    return CheckOutcome::accept();
}

CheckOutcome CheckDstSlaveAddr(const QString &text)
{
    const NumberRead n = readHex(text);
    // Unlike the own address, 0 is allowed here, which reaches the general call.
    if (!within(n, 0.0, 254.0) || !isEvenWhole(n.value))
        return CheckOutcome::refuse(QStringLiteral("Invalid Destination Slave Address."));
    return CheckOutcome::accept();
}

CheckOutcome CheckBytesToRead(const QString &text)
{
    // Read as decimal, unlike the addresses: "10" means ten bytes here.
    if (!within(ReadNumber(text), 0.0, 100.0))
        return CheckOutcome::refuse(QStringLiteral("Invalid Bytes to Read Value."));
    return CheckOutcome::accept();
}

CheckOutcome CheckMasterTxData(const QString &text)
{
    constexpr int kMaxGroups = 99;
    const qsizetype n = text.size();
    if (n % 3 != 0)
        return CheckOutcome::refuse(QStringLiteral("Invalid Master Tx Data (~00~01...~FF)."));
    // Each group takes three characters, so the longest accepted text has 297.
    if (n / 3 > kMaxGroups)
        return CheckOutcome::refuse(QStringLiteral("Master Tx Data Too Long."));
    for (qsizetype at = 0; at < n; at += 3) {
        const QString group = text.mid(at, 3);
        const QString digits = group.mid(1);
        // The reader returns 0 both for a real zero and for text without hex digits. Only the
        // exact text "00" counts as zero, so "~G1" is refused.
        const bool bad = group[0] != QLatin1Char('~')
                || (digits != QLatin1String("00") && readHex(digits).value == 0.0);
        if (bad)
            return CheckOutcome::refuse(QStringLiteral("Invalid Master Tx Data (") + group + QStringLiteral(")."));
    }
    return CheckOutcome::accept();
}

int AddressValue(const QString &text)
{
    return int(readHex(text).value);
}

// Skips the first character of each group and reads the next two: "~00~FF" gives the bytes 0 and
// 255. A remainder shorter than three characters adds nothing.
QByteArray DataBytes(const QString &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i + 3 <= text.size(); i += 3)
        bytes += char(int(readHex(text.mid(i + 1, 2)).value) & 0xff);
    return bytes;
}
