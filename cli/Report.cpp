/*
 * Puts operations, slave events and summaries into the one format chosen at construction. JSON
 * passes through json(), which adds time and type, and CSV through csv(), which sends the header
 * ahead of the first row; both end in Output. In text form operation() and summary() print
 * nothing, while text() prints in no other, so a caller that wants its result seen in every format
 * calls both text() and summary().
 */
#include "Report.h"

#include "Args.h"
#include "Output.h"
#include "scripting/Rules.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

using Quarvzt::Outcome;
using Quarvzt::SlaveEvent;

namespace {

// Each byte becomes a number from 0 to 255; without the cast a signed char 0xff would come out as
// -1. No bytes give an empty array.
QJsonArray jsonBytes(const QByteArray &bytes)
{
    QJsonArray a;
    for (const char b : bytes)
        a.append(int(quint8(b)));
    return a;
}

// UTC for the machine formats, while event() shows local time to people.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

double milliseconds(const Outcome &o)
{
    return Report::roundedMs(double(o.endNs - o.startNs) / 1e6);
}

} // namespace

// Rounds to three decimals: 1.234567 becomes 1234.567, then 1235, then 1.235.
double Report::roundedMs(double ms)
{
    return std::round(ms * 1000) / 1000;
}

// These names appear in the JSON and CSV output, so changing one changes what readers of it must
// match. The return after the switch serves a value outside the enumeration.
const char *Report::eventName(SlaveEvent::Kind kind)
{
    switch (kind) {
    case SlaveEvent::Kind::SlaveReceive: return "slave-receive";
    case SlaveEvent::Kind::GeneralCall: return "general-call";
    case SlaveEvent::Kind::SlaveTransmitRequest: return "slave-transmit-request";
    case SlaveEvent::Kind::SlaveTransmitComplete: return "slave-transmit-complete";
    case SlaveEvent::Kind::SlaveTransmitNotActive: return "slave-transmit-not-active";
    }
    return "slave-receive";
}

// The order that each call of csv() must follow, with an empty field where a column does not
// apply. csv() does not check the number, so a new column needs a field in operation(), event()
// and summary() alike.
const QStringList &Report::csvColumns()
{
    static const QStringList columns{"time", "type", "name", "address", "address8", "wrote",
                                     "read", "outcome", "retries", "duration_ms", "detail"};
    return columns;
}

QString Report::csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    // Quotes are doubled before the outer pair is added, or that pair would be doubled too: a"b
    // becomes "a""b".
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Works on its own copy of the object, and replaces a time or type field already in it. The
// compact form escapes line ends inside strings, so one object stays on one line.
void Report::json(QJsonObject object, const char *type)
{
    object.insert(QStringLiteral("time"), now());
    object.insert(QStringLiteral("type"), QLatin1String(type));
    Output::write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

// The header goes out in the same write as the first row, so a run without rows prints no header.
void Report::csv(const QStringList &fields)
{
    QString row;
    if (!m_headerDone)
        row = csvColumns().join(QLatin1Char(',')) + QStringLiteral("\r\n");
    m_headerDone = true;
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    Output::write((row + quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
}

void Report::operation(const char *op, quint8 address8, const QByteArray &wrote, const Outcome &o)
{
    switch (m_format) {
    case Format::Text:
        break;
    case Format::Json:
        // The shift drops the read/write bit's place to give the 7-bit address: 0x6E becomes 0x37.
        json({{"op", QLatin1String(op)},
              {"address", Args::hex2(address8 >> 1)},
              {"address8", Args::hex2(address8)},
              {"wrote", jsonBytes(wrote)},
              {"read", jsonBytes(o.data)},
              {"outcome", QLatin1String(Quarvzt::outcomeName(o.status))},
              {"retries", o.retries},
              {"duration_ms", milliseconds(o)},
              {"detail", o.detail}},
             "operation");
        break;
    case Format::Csv:
        // The duration has three decimals here even when they are zeros, as in 1.500; the JSON
        // number has no such padding.
        csv({now(), QStringLiteral("operation"), QLatin1String(op), Args::hex2(address8 >> 1), Args::hex2(address8),
             Args::hexList(wrote), Args::hexList(o.data), QLatin1String(Quarvzt::outcomeName(o.status)),
             QString::number(o.retries), QString::number(milliseconds(o), 'f', 3), o.detail});
        break;
    }
}

void Report::event(const SlaveEvent &e)
{
    switch (m_format) {
    case Format::Text: {
        const QString local = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        QString what;
        switch (e.kind) {
        case SlaveEvent::Kind::SlaveReceive: what = QStringLiteral("slave receive: ") + Args::hexList(e.data); break;
        case SlaveEvent::Kind::GeneralCall: what = QStringLiteral("general call: ") + Args::hexList(e.data); break;
        case SlaveEvent::Kind::SlaveTransmitRequest:
            what = e.data.isEmpty() ? QStringLiteral("slave transmit request, answered with no bytes")
                                    : QStringLiteral("slave transmit request, answered with ") + Args::hexList(e.data);
            break;
        case SlaveEvent::Kind::SlaveTransmitComplete: what = QStringLiteral("slave transmit complete"); break;
        case SlaveEvent::Kind::SlaveTransmitNotActive: what = QStringLiteral("slave transmit request not active"); break;
        }
        Output::line(local + QStringLiteral("  ") + what);
        break;
    }
    case Format::Json:
        json({{"event", QLatin1String(eventName(e.kind))}, {"data", jsonBytes(e.data)}}, "event");
        break;
    case Format::Csv:
        // The event's bytes go in the read column for every kind, including the answer to a
        // transmit request.
        csv({now(), QStringLiteral("event"), QLatin1String(eventName(e.kind)), QString(), QString(), QString(),
             Args::hexList(e.data), QString(), QString(), QString(), QString()});
        break;
    }
}

void Report::text(const QString &line)
{
    if (m_format == Format::Text)
        Output::line(line);
}

void Report::summary(const QJsonObject &fields, const QString &line)
{
    if (m_format == Format::Json)
        json(fields, "summary");
    else if (m_format == Format::Csv)
        csv({now(), QStringLiteral("summary"), QString(), QString(), QString(), QString(), QString(), QString(),
             QString(), QString(), line});
}
