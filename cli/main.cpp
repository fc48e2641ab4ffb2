// quarvzt-i2c: the Quarv/ZT adapter from the command line, on the same core
// as the console.
#include "Args.h"
#include "Report.h"

#include "SimulatedPort.h"
#include "adapter/Bus.h"
#include "adapter/Session.h"
#include "adapter/Spread.h"
#include "platform/SerialPortMap.h"
#include "platform/SystemCommControl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using Quarvzt::Outcome;
using Quarvzt::Session;

namespace {

// The exit codes, as --help lists them.
enum Exit {
    kOk = 0,
    kDifferent = 1,       // eeprom verify: the device and the file differ
    kUsage = 2,           // bad command line or input; nothing was sent
    kNotAcknowledged = 3, // no device answered at the address
    kBusy = 4,            // busy or arbitration loss after the retries
    kBusFault = 5,        // bus error, bus time-out, no answer from the adapter, or refused
    kPort = 6,            // the port is missing, held by another program, or was lost
    kInterrupted = 130,   // Ctrl+C or SIGTERM
};

const char *const kProgram = "quarvzt-i2c";
// The longest --duration: a year, so that its milliseconds fit a clock's count.
constexpr int kMaxDurationS = 366 * 24 * 3600;

std::atomic<bool> g_interrupted{false};

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    g_interrupted = true;
    return TRUE;
}
#else
void onInterrupt(int)
{
    g_interrupted = true;
}
#endif

void catchInterrupt()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

void err(const QString &line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.toLocal8Bit().constData());
}

const char *const kUsageText =
        "usage: quarvzt-i2c [OPTIONS] COMMAND [ARGUMENTS]\n"
        "\n"
        "The Quarv/ZT I2C host adapter on a serial port, from the command line.\n"
        "\n"
        "Commands:\n"
        "  detect                       find the devices on the bus\n"
        "  get ADDRESS [REGISTER] [COUNT]\n"
        "                               read COUNT bytes (1), after writing REGISTER if given\n"
        "  set ADDRESS BYTE...          write the bytes (the first is the register or pointer\n"
        "                               where the device has one)\n"
        "  transfer MESSAGE...          writes and reads in one run: wN@ADDRESS BYTE... and rN@ADDRESS\n"
        "  dump ADDRESS                 a whole device, 16 bytes a row, hex and ASCII\n"
        "  eeprom read|write|verify ADDRESS FILE\n"
        "                               a memory to, from or against a file\n"
        "  monitor                      print what other masters do to us, answer their reads\n"
        "  repeat COMMAND ARGUMENTS     run get or set again and again, as Auto Repeat does\n"
        "  help [COMMAND]               this text, or a command's own\n"
        "\n"
        "Options:\n"
        "  --port PORT        the console's port number (1), a device (/dev/ttyUSB0, COM3),\n"
        "                     or sim: the simulated adapter and bus inside this program\n"
        "  --own ADDRESS      the adapter's own slave address (0x37, the console's 6E)\n"
        "  -8                 addresses are in the adapter's 8-bit form (even, 0x00-0xFE)\n"
        "                     instead of 7-bit (0x00-0x7F)\n"
        "  --retries N        repeat an operation met by busy or arbitration loss (3)\n"
        "  --timeout MS       wait for the adapter's answer (5000)\n"
        "  --json             one JSON object a line for every operation and event\n"
        "  --csv              the same as comma-separated columns under one header\n"
        "  -y, --yes          do not ask before probing the bus\n"
        "  --sim-events MS    with --port sim: another master acts every MS ms (0)\n"
        "  --sim-contention N with --port sim: every N-th operation meets busy or\n"
        "                     arbitration loss, in turn (0)\n"
        "  --sim-pace         with --port sim: every byte takes its time at 19200 baud\n"
        "\n"
        "Addresses, registers and bytes: 0x1F, 31, 1Fh, 0o37; data also as the\n"
        "console writes it: ~00~01~02. The simulated bus has an I/O expander at 0x27\n"
        "(8-bit 4E) and a 256-byte EEPROM at 0x50 (8-bit A0).\n"
        "\n"
        "Exit codes:\n"
        "  0    success\n"
        "  1    eeprom verify: the device and the file differ\n"
        "  2    usage error: a malformed command line or input; nothing was sent\n"
        "  3    not acknowledged: no device answered at the address\n"
        "  4    busy or arbitration loss, after the retries\n"
        "  5    bus error, bus time-out, no answer from the adapter, or a command it refused\n"
        "  6    port error: missing, held by another program, or lost\n"
        "  130  interrupted (Ctrl+C or SIGTERM)\n";

struct CommandHelp
{
    const char *name;
    const char *text;
};

const CommandHelp kCommandHelp[] = {
    {"detect", "usage: quarvzt-i2c detect [-y]\n\n"
               "Probes every 7-bit address from 0x03 to 0x77 and prints the table of those\n"
               "that answer, then each with its 7-bit and 8-bit (adapter) form.\n\n"
               "Each address is probed with a master receive of one byte (/D then /R1):\n"
               "a device that is there acknowledges its address and gives one byte; one\n"
               "that is not there gives \"not acknowledged\". A read changes nothing in\n"
               "most devices (nothing is written, so no register, pointer or memory cell\n"
               "is set), but it may advance the read pointer of a memory or clear a\n"
               "status flag that a read clears. So it asks first; -y does not ask.\n"
               "The adapter's own address is not probed.\n"},
    {"get", "usage: quarvzt-i2c get ADDRESS [REGISTER] [COUNT]\n\n"
            "Reads COUNT bytes (1; 0 lets the device choose; at most 100) from ADDRESS.\n"
            "With REGISTER, that byte is written first and the bytes read after it in\n"
            "one transmit-then-receive. Prints the bytes read.\n"},
    {"set", "usage: quarvzt-i2c set ADDRESS BYTE...\n\n"
            "Writes the bytes (at most 99) to ADDRESS in one master transmit. Where the\n"
            "device has a register or an address pointer, the first byte sets it.\n"},
    {"transfer", "usage: quarvzt-i2c transfer MESSAGE...\n\n"
                 "Runs the messages in order: wN@ADDRESS followed by N bytes writes them;\n"
                 "rN@ADDRESS reads N bytes. A write directly followed by a read of the same\n"
                 "address is one transmit-then-receive. @ADDRESS may be left out after the\n"
                 "first message. Prints the bytes of each read on a line.\n"
                 "Example: transfer w1@0x50 0x10 r4   (4 bytes from cell 0x10)\n"},
    {"dump", "usage: quarvzt-i2c dump ADDRESS [--size N]\n\n"
             "Reads N bytes (256) from ADDRESS, 16 at a time, each row after writing its\n"
             "first offset as a pointer (as EEPROMs and register devices take it), and\n"
             "prints them 16 to a row, in hex and as ASCII.\n"},
    {"eeprom", "usage: quarvzt-i2c eeprom read|write|verify ADDRESS FILE [--size N] [--page N] [--write-wait MS]\n\n"
               "read:   the memory to FILE.\n"
               "write:  FILE to the memory, a page at a time (--page, 8 bytes), each page\n"
               "        as one write after its offset, then --write-wait MS (5) for its\n"
               "        write cycle. Ctrl+C stops at once and says how far it got.\n"
               "verify: reads the memory and compares it with FILE; reports the first\n"
               "        difference and exits 1 when they differ.\n"
               "--size N: the memory's size in bytes (256). Up to 256 the offset is one\n"
               "byte; above, two (high byte first). FILE must be exactly N bytes.\n"},
    {"monitor", "usage: quarvzt-i2c monitor [--slave-data BYTES] [--count N] [--duration S]\n\n"
                "Keeps the link open and prints, with the time, every slave receive (another\n"
                "master writes to our own address), general call and slave transmit request\n"
                "(another master reads from us: answered at once with --slave-data, given\n"
                "as ~00~01 or 0x00,0x01). Ends after N of these, after S seconds, or at\n"
                "Ctrl+C.\n"},
    {"repeat", "usage: quarvzt-i2c repeat get|set ARGUMENTS [--count N] [--period MS]\n\n"
               "Runs the operation N times (0: until Ctrl+C; 10), waiting MS (25, as the\n"
               "console's Auto Repeat) after each one ends, with the retries on busy and\n"
               "arbitration loss. Ends at the first other failure, with its exit code, and\n"
               "prints a summary: counts by outcome, retries, and the period and duration\n"
               "(median, min, max).\n"},
};

const char *commandHelp(const QString &name)
{
    for (const CommandHelp &h : kCommandHelp) {
        if (name == QLatin1String(h.name))
            return h.text;
    }
    return nullptr;
}

struct Options
{
    QString port = QStringLiteral("1");
    QString own; // empty: 0x37, the console's 6E
    bool eightBit = false;
    int retries = 3;
    int timeoutMs = Session::kTimeOutMs;
    Report::Format format = Report::Format::Text;
    bool yes = false;
    int simEvents = 0;
    int simContention = 0;
    bool simPace = false;
    int size = 256;
    int page = 8;
    int writeWaitMs = 5;
    int count = -1;
    double durationS = -1;
    int periodMs = 25;
    QString slaveData;
    bool help = false;
    QStringList words; // the command and its arguments
};

// Parses the options wherever they stand; false with the message on error.
bool parseOptions(const QStringList &args, Options *o, QString *error)
{
    const QStringList withValue{"--port", "--own", "--retries", "--timeout", "--sim-events", "--sim-contention",
                                "--size", "--page", "--write-wait", "--count", "--duration", "--period", "--slave-data"};
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        QString value;
        bool hasValue = false;
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            a = a.left(a.indexOf(QLatin1Char('=')));
            hasValue = true;
        }
        if (withValue.contains(a)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(a);
                    return false;
                }
                value = args[++i];
            }
            std::optional<int> n;
            const auto num = [&](int min, int max, const char *what) {
                n = Args::number(value, min, max, QString::fromLatin1(what), error);
                return n.has_value();
            };
            if (a == QLatin1String("--port"))
                o->port = value;
            else if (a == QLatin1String("--own"))
                o->own = value;
            else if (a == QLatin1String("--slave-data"))
                o->slaveData = value;
            else if (a == QLatin1String("--retries")) {
                if (!num(0, 1000, "a number of retries"))
                    return false;
                o->retries = *n;
            } else if (a == QLatin1String("--timeout")) {
                if (!num(1, 600000, "a time-out in ms"))
                    return false;
                o->timeoutMs = *n;
            } else if (a == QLatin1String("--sim-events")) {
                if (!num(0, 3600000, "an interval in ms"))
                    return false;
                o->simEvents = *n;
            } else if (a == QLatin1String("--sim-contention")) {
                if (!num(0, 1000000, "a count"))
                    return false;
                o->simContention = *n;
            } else if (a == QLatin1String("--size")) {
                if (!num(1, 65536, "a size in bytes"))
                    return false;
                o->size = *n;
            } else if (a == QLatin1String("--page")) {
                if (!num(1, 64, "a page size in bytes"))
                    return false;
                o->page = *n;
            } else if (a == QLatin1String("--write-wait")) {
                if (!num(0, 60000, "a wait in ms"))
                    return false;
                o->writeWaitMs = *n;
            } else if (a == QLatin1String("--count")) {
                if (!num(0, 1000000000, "a count"))
                    return false;
                o->count = *n;
            } else if (a == QLatin1String("--period")) {
                if (!num(0, 3600000, "a period in ms"))
                    return false;
                o->periodMs = *n;
            } else if (a == QLatin1String("--duration")) {
                bool ok = false;
                o->durationS = value.toDouble(&ok);
                if (!ok || !std::isfinite(o->durationS) || o->durationS < 0 || o->durationS > kMaxDurationS) {
                    *error = QStringLiteral("\"%1\" is not a duration in seconds (0 to %2)").arg(value).arg(kMaxDurationS);
                    return false;
                }
            }
            continue;
        }
        if (hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(a);
            return false;
        }
        if (a == QLatin1String("-8"))
            o->eightBit = true;
        else if (a == QLatin1String("--json"))
            o->format = Report::Format::Json;
        else if (a == QLatin1String("--csv"))
            o->format = Report::Format::Csv;
        else if (a == QLatin1String("-y") || a == QLatin1String("--yes"))
            o->yes = true;
        else if (a == QLatin1String("--sim-pace"))
            o->simPace = true;
        else if (a == QLatin1String("-h") || a == QLatin1String("--help"))
            o->help = true;
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !a[1].isDigit()) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else
            o->words << a;
    }
    return true;
}

// The run of one invocation: its options, its session and its report.
class Tool
{
public:
    explicit Tool(const Options &options) : o(options), report(options.format) {}

    int run();

private:
    bool openSession();
    int exitFor(const Outcome &outcome) const;
    int failed(const QString &what, const Outcome &outcome);
    std::optional<quint8> address(const QString &text);
    Outcome perform(const char *op, quint8 address8, const QByteArray &wrote, int count);

    int detect();
    int get(const QStringList &args, bool quiet = false);
    int set(const QStringList &args);
    int transfer(const QStringList &args);
    int dump(const QStringList &args);
    int eeprom(const QStringList &args);
    int monitor();
    int repeat(const QStringList &args);

    bool readMemory(quint8 address8, QByteArray *out);
    Quarvzt::MemoryLayout layout() const;

    Options o;
    Report report;
    std::unique_ptr<Session> session;
    int m_portNumber = 1;
    int m_lastExit = kOk;
    Outcome m_lastOutcome;
    bool m_performed = false;
};

std::optional<quint8> Tool::address(const QString &text)
{
    QString error;
    const auto a = Args::address(text, o.eightBit, &error);
    if (!a)
        err(error);
    return a;
}

// The own address in the 8-bit form; the console's 6E unless given.
std::optional<quint8> ownAddress(const Options &o, QString *error)
{
    if (o.own.isEmpty())
        return quint8(0x6E);
    return Args::address(o.own, o.eightBit, error);
}

bool Tool::openSession()
{
    QString error;
    const auto own = ownAddress(o, &error);
    if (!own) {
        err(QStringLiteral("--own: %1").arg(error));
        m_lastExit = kUsage;
        return false;
    }
    if (*own == 0) {
        err(QStringLiteral("--own: the own address may not be 0 (the general call)"));
        m_lastExit = kUsage;
        return false;
    }
    std::unique_ptr<CommControl> port;
    if (o.port == QLatin1String("sim")) {
        auto sim = std::make_unique<Quarvzt::SimulatedPort>();
        sim->setPaced(o.simPace);
        sim->setBusEvents(o.simEvents);
        sim->adapter().contentionEvery = o.simContention;
        port = std::move(sim);
    } else {
        bool isNumber = false;
        const int number = o.port.toInt(&isNumber);
        if (isNumber) {
            if (number < 1 || number > 99) {
                err(QStringLiteral("--port: \"%1\" is not a port number (1 to 99), a device or sim").arg(o.port));
                m_lastExit = kUsage;
                return false;
            }
            m_portNumber = number;
            port = std::make_unique<SystemCommControl>();
        } else {
            const QString device = o.port;
            port = std::make_unique<SystemCommControl>([device](int) { return PortLookup{device, QString()}; });
        }
    }
    session = std::make_unique<Session>(std::move(port));
    session->setRetries(o.retries);
    session->setTimeOutMs(o.timeoutMs);
    // Ctrl+C and SIGTERM end whatever wait is under way.
    session->setInterruptCheck([] { return g_interrupted.load(); });
    QObject::connect(session.get(), &Session::slaveEvent, session.get(),
                     [this](const Quarvzt::SlaveEvent &e) { report.event(e); });
    QObject::connect(session.get(), &Session::performed, session.get(),
                     [this](const char *op, quint8 address8, const QByteArray &wrote, const Outcome &outcome) {
                         report.operation(op, address8, wrote, outcome);
                         m_lastOutcome = outcome;
                         m_performed = true;
                     });
    if (!o.slaveData.isEmpty()) {
        const auto data = Args::bytes(o.slaveData.split(QLatin1Char(','), Qt::SkipEmptyParts), &error);
        if (!data) {
            err(QStringLiteral("--slave-data: %1").arg(error));
            m_lastExit = kUsage;
            return false;
        }
        session->setSlaveData(*data);
    }
    if (!session->open(m_portNumber, *own)) {
        err(session->error());
        m_lastExit = session->openFailure() == Session::OpenFailure::Interrupted ? kInterrupted : kPort;
        return false;
    }
    return true;
}

int Tool::exitFor(const Outcome &outcome) const
{
    switch (outcome.status) {
    case Outcome::Status::Ok: return kOk;
    case Outcome::Status::NotAcknowledged: return kNotAcknowledged;
    case Outcome::Status::Busy:
    case Outcome::Status::ArbitrationLoss: return kBusy;
    case Outcome::Status::PortLost:
    case Outcome::Status::NotOpen: return kPort;
    case Outcome::Status::Interrupted: return kInterrupted;
    default: return kBusFault;
    }
}

int Tool::failed(const QString &what, const Outcome &outcome)
{
    QString why = QString::fromLatin1(Report::outcomeName(outcome.status)).replace(QLatin1Char('-'), QLatin1Char(' '));
    if (outcome.retries > 0)
        why += QStringLiteral(" after %1 retries").arg(outcome.retries);
    if (!outcome.detail.isEmpty())
        why += QStringLiteral(" (%1)").arg(outcome.detail);
    err(QStringLiteral("%1: %2").arg(what, why));
    return exitFor(outcome);
}

Outcome Tool::perform(const char *op, quint8 address8, const QByteArray &wrote, int count)
{
    Outcome outcome;
    if (qstrcmp(op, "write") == 0)
        outcome = session->write(address8, wrote);
    else if (qstrcmp(op, "read") == 0)
        outcome = session->read(address8, count);
    else
        outcome = session->writeRead(address8, wrote, count);
    return outcome;
}

int Tool::run()
{
    if (o.words.isEmpty() || o.words.first() == QLatin1String("help")) {
        const QString topic = o.words.value(1);
        if (!topic.isEmpty()) {
            const char *h = commandHelp(topic);
            if (!h) {
                err(QStringLiteral("no command %1; quarvzt-i2c help lists them").arg(topic));
                return kUsage;
            }
            std::fputs(h, stdout);
            return kOk;
        }
        std::fputs(kUsageText, o.words.isEmpty() && !o.help ? stderr : stdout);
        return o.words.isEmpty() && !o.help ? kUsage : kOk;
    }
    const QString command = o.words.first();
    const QStringList args = o.words.mid(1);
    if (o.help) {
        const char *h = commandHelp(command);
        std::fputs(h ? h : kUsageText, stdout);
        return h ? kOk : kUsage;
    }
    if (!commandHelp(command)) {
        err(QStringLiteral("no command %1; quarvzt-i2c help lists them").arg(command));
        return kUsage;
    }
    if (command == QLatin1String("detect"))
        return detect();
    if (command == QLatin1String("get") || command == QLatin1String("set")) {
        const int rc = command == QLatin1String("get") ? get(args) : set(args);
        if (rc == kInterrupted && session)
            session->close(); // at once: the link is closed, not waited for
        return rc;
    }
    if (command == QLatin1String("transfer"))
        return transfer(args);
    if (command == QLatin1String("dump"))
        return dump(args);
    if (command == QLatin1String("eeprom"))
        return eeprom(args);
    if (command == QLatin1String("monitor"))
        return monitor();
    return repeat(args);
}

int Tool::detect()
{
    if (!o.yes) {
        std::fprintf(stderr,
                     "quarvzt-i2c detect reads one byte from every address 0x03 to 0x77 on %s.\n"
                     "A read may advance a memory's pointer or clear a flag in some devices.\n"
                     "Continue? [Y/n] ",
                     o.port == QLatin1String("sim") ? "the simulated bus" : qPrintable(QStringLiteral("port ") + o.port));
        std::fflush(stderr);
        char answer[16] = {};
        if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != '\n' && answer[0] != 'y' && answer[0] != 'Y')) {
            err(QStringLiteral("detect: nothing probed"));
            return kUsage;
        }
    }
    if (!openSession())
        return m_lastExit;
    QString error;
    const quint8 own = *ownAddress(o, &error);
    const Quarvzt::Detection d = Quarvzt::detect(*session, own, 0x03, 0x77, [] { return g_interrupted.load(); });
    session->close();
    if (d.interrupted) {
        err(QStringLiteral("detect: interrupted at 0x%1").arg(d.stoppedAt7, 2, 16, QLatin1Char('0')));
        return kInterrupted;
    }
    if (!d.failure.ok())
        return failed(QStringLiteral("detect 0x%1").arg(d.stoppedAt7, 2, 16, QLatin1Char('0')), d.failure);
    QString table = QStringLiteral("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
    for (int row = 0; row < 0x80; row += 16) {
        QString line = QStringLiteral("%1:").arg(row, 2, 16, QLatin1Char('0'));
        for (int a = row; a < row + 16; ++a) {
            if (a < 0x03 || a > 0x77)
                line += QStringLiteral("   ");
            else if (std::find(d.found.begin(), d.found.end(), quint8(a << 1)) != d.found.end())
                line += QStringLiteral(" %1").arg(a, 2, 16, QLatin1Char('0'));
            else
                line += QStringLiteral(" --");
        }
        table += QLatin1Char('\n') + line;
    }
    report.text(table);
    report.text(QString());
    if (d.found.empty())
        report.text(QStringLiteral("no device answered"));
    for (quint8 a8 : d.found)
        report.text(QStringLiteral("found %1").arg(Args::describeAddress(a8)));
    return kOk;
}

int Tool::get(const QStringList &args, bool quiet)
{
    if (args.isEmpty() || args.size() > 3) {
        err(QStringLiteral("get needs ADDRESS [REGISTER] [COUNT]"));
        return kUsage;
    }
    const auto a8 = address(args[0]);
    if (!a8)
        return kUsage;
    QString error;
    std::optional<quint8> reg;
    if (args.size() >= 2) {
        reg = Args::byte(args[1], &error);
        if (!reg) {
            err(QStringLiteral("get: register: %1").arg(error));
            return kUsage;
        }
    }
    int count = 1;
    if (args.size() == 3) {
        const auto n = Args::number(args[2], 0, Session::kMaxRead, QStringLiteral("a count of bytes"), &error);
        if (!n) {
            err(QStringLiteral("get: %1").arg(error));
            return kUsage;
        }
        count = *n;
    }
    if (!session && !openSession())
        return m_lastExit;
    const Outcome outcome = reg ? perform("write-read", *a8, QByteArray(1, char(*reg)), count)
                                : perform("read", *a8, QByteArray(), count);
    if (!outcome.ok())
        return failed(QStringLiteral("get %1").arg(Args::hex2(*a8 >> 1)), outcome);
    if (!quiet)
        report.text(Args::hexList(outcome.data));
    return kOk;
}

int Tool::set(const QStringList &args)
{
    if (args.size() < 2) {
        err(QStringLiteral("set needs ADDRESS BYTE..."));
        return kUsage;
    }
    const auto a8 = address(args[0]);
    if (!a8)
        return kUsage;
    QString error;
    const auto data = Args::bytes(args.mid(1), &error);
    if (!data) {
        err(QStringLiteral("set: %1").arg(error));
        return kUsage;
    }
    if (data->size() > Session::kMaxWrite) {
        err(QStringLiteral("set: %1 bytes; one write takes at most %2").arg(data->size()).arg(Session::kMaxWrite));
        return kUsage;
    }
    if (!session && !openSession())
        return m_lastExit;
    const Outcome outcome = perform("write", *a8, *data, 0);
    if (!outcome.ok())
        return failed(QStringLiteral("set %1").arg(Args::hex2(*a8 >> 1)), outcome);
    return kOk;
}

int Tool::transfer(const QStringList &args)
{
    struct Message
    {
        bool read;
        int length;
        quint8 address8;
        QByteArray data;
    };
    std::vector<Message> messages;
    QString error;
    std::optional<quint8> current;
    for (int i = 0; i < args.size();) {
        const QString m = args[i++];
        const bool isRead = m.startsWith(QLatin1Char('r'));
        if (!isRead && !m.startsWith(QLatin1Char('w'))) {
            err(QStringLiteral("transfer: \"%1\" is not a message (wN@ADDRESS or rN@ADDRESS)").arg(m));
            return kUsage;
        }
        const QString rest = m.mid(1);
        const int at = rest.indexOf(QLatin1Char('@'));
        const auto length = Args::number(at < 0 ? rest : rest.left(at), 0, isRead ? Session::kMaxRead : Session::kMaxWrite,
                                         QStringLiteral("a length"), &error);
        if (!length) {
            err(QStringLiteral("transfer: %1: %2").arg(m, error));
            return kUsage;
        }
        if (at >= 0) {
            current = address(rest.mid(at + 1));
            if (!current)
                return kUsage;
        } else if (!current) {
            err(QStringLiteral("transfer: the first message needs its @ADDRESS"));
            return kUsage;
        }
        Message msg{isRead, *length, *current, QByteArray()};
        if (!isRead) {
            // Its bytes follow, as words or in the console's form, up to its length.
            while (msg.data.size() < *length && i < args.size()) {
                const auto data = Args::bytes({args[i++]}, &error);
                if (!data) {
                    err(QStringLiteral("transfer: %1").arg(error));
                    return kUsage;
                }
                msg.data += *data;
            }
            if (msg.data.size() != *length) {
                err(QStringLiteral("transfer: %1 needs %2 bytes, %3 given").arg(m).arg(*length).arg(msg.data.size()));
                return kUsage;
            }
        }
        messages.push_back(msg);
    }
    if (messages.empty()) {
        err(QStringLiteral("transfer needs at least one message"));
        return kUsage;
    }
    if (!openSession())
        return m_lastExit;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        Outcome outcome;
        if (!m.read && i + 1 < messages.size() && messages[i + 1].read && messages[i + 1].address8 == m.address8) {
            outcome = perform("write-read", m.address8, m.data, messages[i + 1].length);
            ++i;
        } else if (m.read) {
            outcome = perform("read", m.address8, QByteArray(), m.length);
        } else {
            outcome = perform("write", m.address8, m.data, 0);
        }
        if (!outcome.ok()) {
            const int code = failed(QStringLiteral("transfer message %1").arg(i + 1), outcome);
            session->close();
            return code;
        }
        if (messages[i].read)
            report.text(Args::hexList(outcome.data));
    }
    session->close();
    return kOk;
}

Quarvzt::MemoryLayout Tool::layout() const
{
    return {o.size, o.page, o.writeWaitMs};
}

bool Tool::readMemory(quint8 address8, QByteArray *out)
{
    const Quarvzt::MemoryTransfer t = Quarvzt::readMemory(*session, address8, layout());
    if (!t.failure.ok()) {
        m_lastExit = failed(QStringLiteral("read at 0x%1").arg(t.done, 2, 16, QLatin1Char('0')), t.failure);
        return false;
    }
    *out = t.data;
    return true;
}

int Tool::dump(const QStringList &args)
{
    if (args.size() != 1) {
        err(QStringLiteral("dump needs ADDRESS"));
        return kUsage;
    }
    const auto a8 = address(args[0]);
    if (!a8)
        return kUsage;
    if (!openSession())
        return m_lastExit;
    QByteArray memory;
    const bool ok = readMemory(*a8, &memory);
    session->close();
    if (!ok)
        return m_lastExit;
    report.text(QStringLiteral("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef"));
    for (int row = 0; row < memory.size(); row += 16) {
        QString hex;
        QString ascii;
        for (int i = row; i < row + 16; ++i) {
            if (i < memory.size()) {
                const auto b = quint8(memory[i]);
                hex += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
                ascii += b >= 0x20 && b < 0x7f ? QChar(b) : QLatin1Char('.');
            } else {
                hex += QStringLiteral("   ");
            }
        }
        report.text(QStringLiteral("%1:%2    %3").arg(row, o.size > 256 ? 4 : 2, 16, QLatin1Char('0')).arg(hex, ascii));
    }
    return kOk;
}

int Tool::eeprom(const QStringList &args)
{
    if (args.size() != 3 || !QStringList{"read", "write", "verify"}.contains(args[0])) {
        err(QStringLiteral("eeprom needs read|write|verify ADDRESS FILE"));
        return kUsage;
    }
    const QString action = args[0];
    const auto a8 = address(args[1]);
    if (!a8)
        return kUsage;
    const QString path = args[2];
    QByteArray file;
    if (action != QLatin1String("read")) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("eeprom %1: cannot read %2: %3").arg(action, path, f.errorString()));
            return kUsage;
        }
        file = f.read(qint64(o.size) + 1);
        if (file.size() != o.size) {
            err(QStringLiteral("eeprom %1: %2 is %3 bytes; the memory holds %4 (--size)")
                        .arg(action, path)
                        .arg(f.size())
                        .arg(o.size));
            return kUsage;
        }
    }
    if (!layout().pageFits()) {
        err(QStringLiteral("eeprom: a page of %1 bytes does not fit one write").arg(o.page));
        return kUsage;
    }
    if (!openSession())
        return m_lastExit;

    if (action == QLatin1String("write")) {
        const int pages = (o.size + o.page - 1) / o.page;
        const Quarvzt::MemoryTransfer t = Quarvzt::writeMemory(*session, *a8, layout(), file, [] { return g_interrupted.load(); });
        session->close();
        const int pagesDone = (t.done + o.page - 1) / o.page;
        if (t.interrupted) {
            err(QStringLiteral("eeprom write: interrupted after %1 of %2 bytes (%3 of %4 pages)%5; the rest was not written")
                        .arg(t.done).arg(o.size).arg(pagesDone).arg(pages)
                        .arg(t.unsure > 0 ? QStringLiteral("; the %1 bytes after them were sent, and may have been written")
                                                    .arg(t.unsure)
                                          : QString()));
            return kInterrupted;
        }
        if (!t.failure.ok())
            return failed(QStringLiteral("eeprom write at 0x%1 (%2 of %3 bytes written)")
                                  .arg(t.done, 2, 16, QLatin1Char('0')).arg(t.done).arg(o.size),
                          t.failure);
        report.text(QStringLiteral("wrote %1 bytes in %2 pages").arg(o.size).arg(pages));
        return kOk;
    }

    QByteArray memory;
    const bool ok = readMemory(*a8, &memory);
    session->close();
    if (!ok)
        return m_lastExit;
    if (action == QLatin1String("read")) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(memory) != memory.size()) {
            err(QStringLiteral("eeprom read: cannot write %1: %2").arg(path, f.errorString()));
            return kUsage;
        }
        report.text(QStringLiteral("read %1 bytes into %2").arg(memory.size()).arg(path));
        return kOk;
    }
    const Quarvzt::Difference diff = Quarvzt::compare(memory, file);
    const int first = diff.first;
    const int differ = diff.count;
    if (first < 0) {
        report.text(QStringLiteral("identical: %1 bytes").arg(o.size));
        report.summary(QStringLiteral("\"verify\":\"identical\",\"bytes\":%1").arg(o.size), QStringLiteral("identical"));
        return kOk;
    }
    const QString line = QStringLiteral("first difference at 0x%1: the memory has %2, the file %3 (%4 byte%5 differ%6)")
                                 .arg(first, 2, 16, QLatin1Char('0'))
                                 .arg(Args::hex2(quint8(memory[first])), Args::hex2(quint8(file[first])))
                                 .arg(differ)
                                 .arg(differ == 1 ? QString() : QStringLiteral("s"), differ == 1 ? QStringLiteral("s") : QString());
    err(QStringLiteral("eeprom verify: ") + line);
    report.summary(QStringLiteral("\"verify\":\"different\",\"first\":%1,\"memory\":%2,\"file\":%3,\"differing\":%4")
                           .arg(first)
                           .arg(quint8(memory[first]))
                           .arg(quint8(file[first]))
                           .arg(differ),
                   line);
    return kDifferent;
}

int Tool::monitor()
{
    if (!openSession())
        return m_lastExit;
    int seen = 0;
    QObject::connect(session.get(), &Session::slaveEvent, session.get(), [&](const Quarvzt::SlaveEvent &e) {
        using K = Quarvzt::SlaveEvent::Kind;
        if (e.kind == K::SlaveReceive || e.kind == K::GeneralCall || e.kind == K::SlaveTransmitRequest)
            ++seen;
    });
    QElapsedTimer clock;
    clock.start();
    constexpr int kSliceMs = 50; // how soon Ctrl+C, a count or the duration is seen
    while (!g_interrupted && session->isOpen()) {
        if (o.count > 0 && seen >= o.count)
            break;
        if (o.durationS >= 0 && clock.elapsed() >= qint64(o.durationS * 1000))
            break;
        session->listen(kSliceMs);
    }
    if (!session->isOpen()) {
        err(QStringLiteral("monitor: the port was lost"));
        return kPort;
    }
    session->close();
    if (g_interrupted) {
        err(QStringLiteral("monitor: interrupted after %1 events; the link is closed").arg(seen));
        return kInterrupted;
    }
    return kOk;
}

int Tool::repeat(const QStringList &args)
{
    if (args.isEmpty() || (args[0] != QLatin1String("get") && args[0] != QLatin1String("set"))) {
        err(QStringLiteral("repeat needs get or set and its arguments"));
        return kUsage;
    }
    const bool isGet = args[0] == QLatin1String("get");
    const int count = o.count < 0 ? 10 : o.count;
    Quarvzt::Spread periods;
    Quarvzt::Spread durations;
    std::map<QString, int> outcomes;
    int retries = 0;
    int code = kOk;
    qint64 lastStart = -1;
    int done = 0;
    for (; count == 0 || done < count; ++done) {
        if (g_interrupted) {
            code = kInterrupted;
            break;
        }
        // The operation, reported as the others are; its outcome is the last one performed.
        m_performed = false;
        const int rc = isGet ? get(args.mid(1), true) : set(args.mid(1));
        if (!m_performed) { // its own checks refused it, or the port could not be opened
            code = rc;
            break;
        }
        const Outcome &o2 = m_lastOutcome;
        ++outcomes[QString::fromLatin1(Report::outcomeName(o2.status))];
        retries += o2.retries;
        durations.add(double(o2.endNs - o2.startNs) / 1e6);
        if (lastStart >= 0)
            periods.add(double(o2.startNs - lastStart) / 1e6);
        lastStart = o2.startNs;
        if (rc != kOk) {
            code = rc;
            ++done;
            break;
        }
        if (o.periodMs > 0)
            session->listen(o.periodMs);
    }
    if (session)
        session->close();
    const auto stats = [](const Quarvzt::Spread &v) {
        if (v.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("median %1 min %2 max %3 ms").arg(v.median(), 0, 'f', 2).arg(v.min(), 0, 'f', 2).arg(v.max(), 0, 'f', 2);
    };
    QStringList counts;
    QStringList jsonCounts;
    for (const auto &[name, n] : outcomes) {
        counts << QStringLiteral("%1 %2").arg(n).arg(name);
        jsonCounts << QStringLiteral("\"%1\":%2").arg(name).arg(n);
    }
    const QString line = QStringLiteral("%1 operations: %2; %3 retries; period %4; duration %5")
                                 .arg(done)
                                 .arg(counts.isEmpty() ? QStringLiteral("none") : counts.join(QStringLiteral(", ")))
                                 .arg(retries)
                                 .arg(stats(periods), stats(durations));
    report.text(line);
    const auto jsonStats = [](const Quarvzt::Spread &v) {
        if (v.isEmpty())
            return QStringLiteral("null");
        return QStringLiteral("{\"median\":%1,\"min\":%2,\"max\":%3}").arg(v.median(), 0, 'f', 3).arg(v.min(), 0, 'f', 3).arg(v.max(), 0, 'f', 3);
    };
    report.summary(QStringLiteral("\"operations\":%1,\"outcomes\":{%2},\"retries\":%3,\"period_ms\":%4,\"duration_ms\":%5")
                           .arg(done)
                           .arg(jsonCounts.join(QLatin1Char(',')))
                           .arg(retries)
                           .arg(jsonStats(periods), jsonStats(durations)),
                   line);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchInterrupt();
    Options options;
    QString error;
    if (!parseOptions(app.arguments().mid(1), &options, &error)) {
        err(error);
        return kUsage;
    }
    Tool tool(options);
    return tool.run();
}
