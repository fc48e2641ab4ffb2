/*
 * Turns words of the command line into addresses, bytes, byte strings and bounded numbers, and
 * formats such values for messages and output. Numeric text goes through one parser that knows
 * decimal, hexadecimal and octal; the public functions then hold its result to their own range. A
 * failure is an empty optional with a message in *error, which is written without a null check; a
 * success leaves *error as it was.
 */
#include "Args.h"

#include "scripting/Rules.h"

namespace Args {

namespace {

std::optional<qint64> integer(const QString &raw)
{
    QString text = raw.trimmed();
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    } else if (text.startsWith(QLatin1String("0o"), Qt::CaseInsensitive)) {
        base = 8;
        // The h suffix is tried only when there is no prefix: "4Eh" gives 78.
        text = text.mid(2);
    } else if (text.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) {
        base = 16;
        text.chop(1);
    }
    // A bare "0x" ends up empty here. Nine digits are at most 36 bits, so the conversion cannot
    // overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text) {
        // Keeps out signs, which toLongLong() would accept; the result is therefore never
        // negative.
        const bool digit = base == 16 ? c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c)
                                      : c >= QLatin1Char('0') && c < QChar(u'0' + base);
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, base);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

std::optional<quint8> address(const QString &text, bool eightBit, QString *error)
{
    const std::optional<qint64> v = integer(text);
    if (const auto a8 = v ? Quarvzt::address8(*v, eightBit) : std::nullopt)
        return a8;
    *error = eightBit ? QStringLiteral("\"%1\" is not an address in the adapter's 8-bit form (even, 0x00 to 0xFE)").arg(text)
                      : QStringLiteral("\"%1\" is not a 7-bit address (0x00 to 0x7F; -8 takes the adapter's 8-bit form)").arg(text);
    return std::nullopt;
}

std::optional<quint8> byte(const QString &text, QString *error)
{
    std::optional<qint64> v;
    // The tilde form is hexadecimal: "~10" is 16, while "10" is ten.
    if (text.size() == 3 && text.startsWith(QLatin1Char('~')))
        v = integer(QStringLiteral("0x") + text.mid(1));
    else
        v = integer(text);
    if (!v || *v < 0 || *v > 0xFF) {
        *error = QStringLiteral("\"%1\" is not a byte (0x00 to 0xFF, or ~00 to ~FF)").arg(text);
        return std::nullopt;
    }
    return quint8(*v);
}

std::optional<QByteArray> bytes(const QStringList &words, QString *error)
{
    QByteArray out;
    for (const QString &word : words) {
        if (word.startsWith(QLatin1Char('~'))) {
            // Each byte takes three characters, so "~00~01~02" has 9 and gives three bytes.
            if (word.size() % 3 != 0) {
                *error = QStringLiteral("\"%1\" is not data in the form ~00~01~02").arg(word);
                return std::nullopt;
            }
            for (int i = 0; i < word.size(); i += 3) {
                const auto b = byte(word.mid(i, 3), error);
                if (!b)
                    return std::nullopt;
                out += char(*b);
            }
            continue;
        }
        const auto b = byte(word, error);
        if (!b)
            return std::nullopt;
        out += char(*b);
    }
    return out;
}

std::optional<int> number(const QString &text, int min, int max, const QString &what, QString *error)
{
    const std::optional<qint64> v = integer(text);
    // Compared in 64 bits, before the cast to int.
    if (!v || *v < min || *v > max) {
        *error = QStringLiteral("\"%1\" is not %2 (%3 to %4)").arg(text, what, QString::number(min), QString::number(max));
        return std::nullopt;
    }
    return int(*v);
}

QString hex2(int value)
{
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(2, QLatin1Char('0'));
}

QString describeAddress(quint8 address8)
{
    return QStringLiteral("%1 (8-bit %2)").arg(hex2(address8 >> 1), hex2(address8));
}

QString hexList(const QByteArray &bytes)
{
    QStringList words;
    // Without the cast a signed char of 0xFF would be passed on as -1.
    for (const char b : bytes)
        words << hex2(quint8(b));
    return words.join(QLatin1Char(' '));
}

} // namespace Args
