// The commands that keep the link open: monitor, which answers other
// masters, and repeat, which runs an operation as Auto Repeat does.
#include "Args.h"
#include "Tool.h"

#include "adapter/Spread.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <map>

using Quarvzt::Outcome;
using Quarvzt::Session;

// Listens in short slices and tests every reason to stop between them. No option given means no
// limit, so it then runs until interrupted or until the port is lost.
int Tool::monitor(const QStringList &args)
{
    if (!args.isEmpty()) {
        err(QStringLiteral("monitor takes no arguments (\"%1\")").arg(args.first()));
        return Quarvzt::kExitUsage;
    }
    if (!openSession())
        return m_lastExit;
    int seen = 0;
    QObject::connect(session.get(), &Session::slaveEvent, session.get(), [&](const Quarvzt::SlaveEvent &e) {
        using K = Quarvzt::SlaveEvent::Kind;
        // The complete and not-active events are not counted, so they do not use up --count.
        if (e.kind == K::SlaveReceive || e.kind == K::GeneralCall || e.kind == K::SlaveTransmitRequest)
            ++seen;
    });
    QElapsedTimer clock;
    clock.start();
    constexpr int kSliceMs = 50; // how soon Ctrl+C, a count or the duration is seen
    while (!interrupted() && session->isOpen()) {
        // At least, not exactly: one slice may bring several events and carry the number past the
        // count. A count of 0 or the unset -1 sets no limit.
        if (o.count > 0 && seen >= o.count)
            break;
        // A duration of 0 ends the loop before the first slice; the unset -1 never does.
        if (o.durationS >= 0 && clock.elapsed() >= qint64(o.durationS * 1000))
            break;
        session->listen(kSliceMs);
    }
    // Asked before close(), after which a lost port could not be told from an orderly end.
    if (!session->isOpen()) {
        err(QStringLiteral("monitor: the port was lost"));
        return Quarvzt::kExitPort;
    }
    session->close();
    if (interrupted()) {
        err(QStringLiteral("monitor: interrupted after %1 events; the link is closed").arg(seen));
        return Quarvzt::kExitInterrupted;
    }
    return Quarvzt::kExitOk;
}

// Runs one get or set over and over and reports the spread of its times. Without arguments
// value(0) gives an empty string, which ends in the usage error.
int Tool::repeat(const QStringList &args)
{
    const QString inner = args.value(0);
    Plan plan;
    if (inner == QLatin1String("get")) {
        if (!planGet(args.mid(1), QStringLiteral("repeat get"), &plan))
            return Quarvzt::kExitUsage;
    } else if (inner == QLatin1String("set")) {
        if (!planSet(args.mid(1), QStringLiteral("repeat set"), &plan))
            return Quarvzt::kExitUsage;
    } else {
        err(QStringLiteral("repeat needs get or set and its arguments"));
        return Quarvzt::kExitUsage;
    }
    Step step = plan.front();
    step.print = false; // the summary says how it went
    if (!openSession())
        return m_lastExit;
    // Unset means 10 operations; 0 means no end but an interrupt or a failure.
    const int count = o.count < 0 ? 10 : o.count;
    Quarvzt::Spread periods;
    Quarvzt::Spread durations;
    std::map<QString, int> outcomes;
    int retries = 0;
    int code = Quarvzt::kExitOk;
    // Marks that there is no earlier start yet. Periods run from start to start, so they include
    // the operation and the wait, and 10 operations give 9 of them.
    qint64 lastStart = -1;
    int done = 0;
    for (; count == 0 || done < count; ++done) {
        if (interrupted()) {
            code = Quarvzt::kExitInterrupted;
            break;
        }
        const Outcome result = perform(step);
        // Counted before the result is judged, so a failed operation is in the outcomes, retries
        // and durations too.
        ++outcomes[QString::fromLatin1(Quarvzt::outcomeName(result.status))];
        retries += result.retries;
        durations.add(double(result.endNs - result.startNs) / 1e6);
        if (lastStart >= 0)
            periods.add(double(result.startNs - lastStart) / 1e6);
        lastStart = result.startNs;
        if (!result.ok()) {
            code = failed(step.what, result);
            // break skips the loop's own increment, so the failed operation is added here and the
            // total agrees with the outcomes.
            ++done;
            break;
        }
        // The wait is spent listening on the session rather than sleeping; a period of 0 leaves it
        // out.
        if (o.periodMs > 0)
            session->listen(o.periodMs);
    }
    session->close();
    const auto stats = [](const Quarvzt::Spread &v) {
        // After a single operation there is no period, and the dash stands in for figures that do
        // not exist. The JSON form below gives null for the same case.
        if (v.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("median %1 min %2 max %3 ms").arg(v.median(), 0, 'f', 2).arg(v.min(), 0, 'f', 2).arg(v.max(), 0, 'f', 2);
    };
    QStringList counts;
    QJsonObject jsonCounts;
    // The map is sorted by name, so the counts come in the same order from run to run.
    for (const auto &[name, n] : outcomes) {
        counts << QStringLiteral("%1 %2").arg(QString::number(n), name);
        jsonCounts.insert(name, n);
    }
    const QString line = QStringLiteral("%1 operations: %2; %3; period %4; duration %5")
                                 .arg(QString::number(done), counts.isEmpty() ? QStringLiteral("none") : counts.join(QStringLiteral(", ")),
                                      Quarvzt::retriesText(retries), stats(periods), stats(durations));
    report.text(line);
    const auto jsonStats = [](const Quarvzt::Spread &v) -> QJsonValue {
        if (v.isEmpty())
            return QJsonValue::Null;
        return QJsonObject{{"median", Report::roundedMs(v.median())},
                           {"min", Report::roundedMs(v.min())},
                           {"max", Report::roundedMs(v.max())}};
    };
    // Given after a failure or an interrupt as well, covering the operations done until then; the
    // exit code alone tells how the run ended.
    report.summary({{"operations", done},
                    {"outcomes", jsonCounts},
                    {"retries", retries},
                    {"period_ms", jsonStats(periods)},
                    {"duration_ms", jsonStats(durations)}},
                   line);
    return code;
}
