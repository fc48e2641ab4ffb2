#include "Report.h"

#include "Args.h"

#include <QDateTime>

#include <cstdio>

using Quarvzt::Outcome;
using Quarvzt::SlaveEvent;

namespace {
void put(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}
} // namespace

const char *Report::outcomeName(Outcome::Status status)
{
    switch (status) {
    case Outcome::Status::Ok: return "ok";
    case Outcome::Status::NotAcknowledged: return "not-acknowledged";
    case Outcome::Status::Busy: return "busy";
    case Outcome::Status::ArbitrationLoss: return "arbitration-loss";
    case Outcome::Status::BusError: return "bus-error";
    case Outcome::Status::BusTimeOut: return "bus-time-out";
    case Outcome::Status::TimedOut: return "timed-out";
    case Outcome::Status::PortLost: return "port-lost";
    case Outcome::Status::Refused: return "refused";
    case Outcome::Status::NotOpen: return "not-open";
    case Outcome::Status::WrongLength: return "wrong-length";
    case Outcome::Status::Interrupted: return "interrupted";
    }
    return "refused";
}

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

const char *Report::csvHeader()
{
    return "time,type,name,address,address8,wrote,read,outcome,retries,duration_ms,detail";
}

QString Report::now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString Report::jsonBytes(const QByteArray &bytes)
{
    QStringList n;
    for (const char b : bytes)
        n << QString::number(quint8(b));
    return QLatin1Char('[') + n.join(QLatin1Char(',')) + QLatin1Char(']');
}

void Report::header()
{
    if (m_format == Format::Csv && !m_headerDone)
        put(QString::fromLatin1(csvHeader()));
    m_headerDone = true;
}

void Report::operation(const char *op, quint8 address8, const QByteArray &wrote, const Outcome &o)
{
    const double ms = double(o.endNs - o.startNs) / 1e6;
    const QString time = now();
    switch (m_format) {
    case Format::Text:
        break;
    case Format::Json:
        put(QStringLiteral("{\"time\":\"%1\",\"type\":\"operation\",\"op\":\"%2\",\"address\":\"%3\",\"address8\":\"%4\","
                           "\"wrote\":%5,\"read\":%6,\"outcome\":\"%7\",\"retries\":%8,\"duration_ms\":%9,\"detail\":%10}")
                    .arg(time, QLatin1String(op), Args::hex2(address8 >> 1), Args::hex2(address8), jsonBytes(wrote),
                         jsonBytes(o.data), QLatin1String(outcomeName(o.status)))
                    .arg(o.retries)
                    .arg(ms, 0, 'f', 3)
                    .arg(quoted(o.detail)));
        break;
    case Format::Csv:
        header();
        put(QStringLiteral("%1,operation,%2,%3,%4,%5,%6,%7,%8,%9,%10")
                    .arg(time, QLatin1String(op), Args::hex2(address8 >> 1), Args::hex2(address8), Args::hexList(wrote),
                         Args::hexList(o.data), QLatin1String(outcomeName(o.status)))
                    .arg(o.retries)
                    .arg(ms, 0, 'f', 3)
                    .arg(quoted(o.detail)));
        break;
    }
}

void Report::event(const SlaveEvent &e)
{
    const QString time = now();
    switch (m_format) {
    case Format::Text: {
        const QString local = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        QString what;
        switch (e.kind) {
        case SlaveEvent::Kind::SlaveReceive: what = QStringLiteral("slave receive: %1").arg(Args::hexList(e.data)); break;
        case SlaveEvent::Kind::GeneralCall: what = QStringLiteral("general call: %1").arg(Args::hexList(e.data)); break;
        case SlaveEvent::Kind::SlaveTransmitRequest:
            what = e.data.isEmpty() ? QStringLiteral("slave transmit request, answered with no bytes")
                                    : QStringLiteral("slave transmit request, answered with %1").arg(Args::hexList(e.data));
            break;
        case SlaveEvent::Kind::SlaveTransmitComplete: what = QStringLiteral("slave transmit complete"); break;
        case SlaveEvent::Kind::SlaveTransmitNotActive: what = QStringLiteral("slave transmit request not active"); break;
        }
        put(local + QStringLiteral("  ") + what);
        break;
    }
    case Format::Json:
        put(QStringLiteral("{\"time\":\"%1\",\"type\":\"event\",\"event\":\"%2\",\"data\":%3}")
                    .arg(time, QLatin1String(eventName(e.kind)), jsonBytes(e.data)));
        break;
    case Format::Csv:
        header();
        put(QStringLiteral("%1,event,%2,,,,%3,,,,").arg(time, QLatin1String(eventName(e.kind)), Args::hexList(e.data)));
        break;
    }
}

void Report::text(const QString &line)
{
    if (m_format == Format::Text)
        put(line);
}

void Report::summary(const QString &jsonFields, const QString &csvDetail)
{
    if (m_format == Format::Json)
        put(QStringLiteral("{\"time\":\"%1\",\"type\":\"summary\",%2}").arg(now(), jsonFields));
    else if (m_format == Format::Csv) {
        header();
        put(QStringLiteral("%1,summary,,,,,,,,,%2").arg(now(), quoted(csvDetail)));
    }
}
