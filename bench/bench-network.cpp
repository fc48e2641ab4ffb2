// The adapter across the network: the console's Auto Repeat and quarvzt-i2c's
// repeat get on the local pseudo-terminal, then through ser2net on loopback
// (RFC 2217, and RFC 2217 in TLS) before the same simulator, beside the
// wire's limit; the difference is what the network path adds. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/quarvzt-bench-network [cycles]
#include "Measure.h"
#include "PtySimulator.h"
#include "Ser2net.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/Rfc2217CommControl.h"
#include "platform/SerialCommControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Stats
{
    double median = 0, p99 = 0;
};

Stats statsOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(v.size() * 0.99))]};
}

class SilentPresenter : public MessagePresenter
{
public:
    void showMessage(QWidget *, const QString &text) override
    {
        std::fprintf(stderr, "message box: %s\n", qPrintable(toDisplayLines(text)));
    }
};

enum class Path { Local, Rfc2217Defaults, Rfc2217, Tls };

// What the README's configuration adds to ser2net's defaults: what the
// adapter says goes on at once instead of after a pause of a few characters.
const QStringList kPrompt{QStringLiteral("chardelay: false")};

// The simulator, and ser2net before it unless the path is local.
struct Bench
{
    Bench(Path path, bool paced, const QString &lab) : path(path)
    {
        sim.setBusEvents(0);
        sim.setPacing(paced);
        sim.releaseDevice();
        if (path == Path::Local)
            return;
        const QString plain = QStringLiteral("telnet(rfc2217),tcp");
        switch (path) {
        case Path::Rfc2217Defaults: server = std::make_unique<Ser2net>(sim.devicePath()); break;
        case Path::Rfc2217: server = std::make_unique<Ser2net>(sim.devicePath(), plain, 0, kPrompt); break;
        default:
            server = std::make_unique<Ser2net>(sim.devicePath(), Ser2net::tlsAccepter(lab), 0,
                                               kPrompt + QStringList{Ser2net::tlsOptions(lab)});
            break;
        }
    }
    bool ready() const { return !server || server->started(); }
    QString port() const
    {
        if (!server)
            return sim.devicePath();
        return server->url(path == Path::Tls ? "rfc2217+tls" : "rfc2217");
    }
    std::unique_ptr<CommControl> control() const
    {
        if (!server) {
            const QString device = sim.devicePath();
            return std::make_unique<SerialCommControl>([device](int) { return PortLookup{device, QString()}; });
        }
        QString error;
        return std::make_unique<Rfc2217CommControl>(*Rfc2217CommControl::parse(port(), &error));
    }

    Path path;
    PtySimulator sim;
    std::unique_ptr<Ser2net> server;
};

// Auto Repeat of a master transmit: from one cycle's first command to the
// next's, as the simulator read them.
Stats autoRepeat(Bench &b, size_t cycles)
{
    Form1 form(b.control(), std::make_unique<SilentPresenter>());
    form.show();
    form.ui().OpenBtn->pressInCode();
    if (!runEventLoopUntil([&] { return form.ui().CloseBtn->isEnabled(); }, 8000, 1))
        return {};
    PtySimulator &sim = b.sim;
    sim.clearRecords();
    form.ui().AutoRepeat->setChecked(true);
    form.ui().MasterTxBtn->pressInCode();
    runEventLoopUntil([&] { return sim.commandCount() >= 2 * (cycles + 2); }, int(cycles) * 200, 5);
    form.ui().AutoRepeat->setChecked(false);
    std::vector<int64_t> starts;
    for (const auto &c : sim.commands())
        if (c.text.startsWith("/D"))
            starts.push_back(c.firstByteNs);
    std::vector<double> periods;
    for (size_t i = 1; i < starts.size() && periods.size() < cycles; ++i)
        periods.push_back((starts[i] - starts[i - 1]) / 1e6);
    return statsOf(periods);
}

// quarvzt-i2c --json repeat get 0x27 --period 0: the median period, from its summary.
double toolPeriod(const QString &tool, const Bench &b, size_t count)
{
    QProcess p;
    p.start(tool, {"--port", b.port(), "--json", "repeat", "get", "0x27", "--count", QString::number(count), "--period", "0"});
    if (!p.waitForFinished(int(count) * 200 + 20000) || p.exitCode() != 0) {
        std::fprintf(stderr, "quarvzt-i2c: %s\n", p.readAllStandardError().constData());
        return 0;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("summary"))
            return o.value(QStringLiteral("period_ms")).toObject().value(QStringLiteral("median")).toDouble();
    }
    return 0;
}

const char *name(Path p)
{
    switch (p) {
    case Path::Local: return "local pseudo-terminal";
    case Path::Rfc2217Defaults: return "rfc2217://, ser2net's defaults";
    case Path::Rfc2217: return "rfc2217://, chardelay off";
    case Path::Tls: return "rfc2217+tls://, chardelay off";
    }
    return "";
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const size_t cycles = argc > 1 ? size_t(QByteArray(argv[1]).toInt()) : 300;
    const QString tool = QStringLiteral(QUARVZT_I2C);
    QTemporaryDir lab;
    const bool tls = Ser2net::makeLab(lab.path());
    qputenv("QUARVZT_TLS_DIR", (lab.path() + QStringLiteral("/ok")).toLocal8Bit());

    std::printf("quarvzt network benchmark: %zu cycles each, ser2net on loopback, Qt %s, %d cores\n\n", cycles,
                qVersion(), QThread::idealThreadCount());
    // The bytes of one Auto Repeat cycle ("/D4E" CR "/T~00~01~02" CR, "/MTC" CR)
    // and of one get ("/D4E" CR "/R1" CR, "/MRC~FF" CR) on the wire at 19200 baud.
    const double cycleWireMs = 22 * PtySimulator::kByteTimeNs / 1e6;
    const double getWireMs = 17 * PtySimulator::kByteTimeNs / 1e6;
    std::printf("%-30s %-30s %-30s %-22s %s\n", "path", "Auto Repeat, instant adapter", "Auto Repeat, 19200 baud",
                "repeat get, 19200 baud", "added to a get");
    std::printf("%-30s %-30s %-30s %-22s\n", "the wire's limit", "25 ms + 0", qPrintable(QStringLiteral("25 ms + %1 ms").arg(cycleWireMs, 0, 'f', 2)),
                qPrintable(QStringLiteral("%1 ms").arg(getWireMs, 0, 'f', 2)));
    double localGet = 0;
    for (const Path path : {Path::Local, Path::Rfc2217Defaults, Path::Rfc2217, Path::Tls}) {
        if (path == Path::Tls && !tls) {
            std::printf("%-30s (the certificates could not be made)\n", name(path));
            continue;
        }
        Stats instant, paced;
        double get = 0;
        {
            Bench b(path, false, lab.path());
            if (b.ready())
                instant = autoRepeat(b, cycles);
        }
        {
            Bench b(path, true, lab.path());
            if (b.ready())
                paced = autoRepeat(b, cycles);
        }
        {
            Bench b(path, true, lab.path());
            if (b.ready())
                get = toolPeriod(tool, b, cycles);
        }
        if (path == Path::Local)
            localGet = get;
        const auto ms = [](const Stats &s) {
            return QStringLiteral("median %1, p99 %2 ms").arg(s.median, 0, 'f', 2).arg(s.p99, 0, 'f', 2);
        };
        std::printf("%-30s %-30s %-30s %-22s %s\n", name(path), qPrintable(ms(instant)), qPrintable(ms(paced)),
                    qPrintable(QStringLiteral("median %1 ms").arg(get, 0, 'f', 2)),
                    path == Path::Local ? "" : qPrintable(QStringLiteral("%1 ms").arg(get - localGet, 0, 'f', 2)));
    }
    return 0;
}
