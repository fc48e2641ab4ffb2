#include "LineSettings.h"

#include <QHash>

#include <QStringList>

bool LineSettings::parse(const QString &text, LineSettings *out)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        return false;

    LineSettings s;
    bool ok = false;
    s.baud = fields[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0)
        return false;

    static const QHash<QString, Parity> parities{{QStringLiteral("N"), Parity::None}, {QStringLiteral("E"), Parity::Even},
                                                 {QStringLiteral("O"), Parity::Odd}, {QStringLiteral("M"), Parity::Mark},
                                                 {QStringLiteral("S"), Parity::Space}};
    const auto parity = parities.constFind(fields[1].trimmed().toUpper());
    if (parity == parities.cend())
        return false;
    s.parity = *parity;

    s.dataBits = fields[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8)
        return false;

    static const QHash<QString, StopBits> stops{{QStringLiteral("1"), StopBits::One},
                                               {QStringLiteral("1.5"), StopBits::OneAndHalf},
                                               {QStringLiteral("2"), StopBits::Two}};
    const auto stop = stops.constFind(fields[3].trimmed());
    if (stop == stops.cend())
        return false;
    s.stopBits = *stop;

    *out = s;
    return true;
}

bool LineSettings::operator==(const LineSettings &o) const
{
    return baud == o.baud && parity == o.parity && dataBits == o.dataBits && stopBits == o.stopBits;
}
