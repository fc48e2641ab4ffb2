/*
 * Turns the command line into an Options object by way of one table, whose rows pair an option's
 * description with the function that checks and stores its value. parseOptions looks each argument
 * up there, runs the row's function and notes the option's name in given; what is not an option
 * goes to words and raw. optionNotTaken then compares given with the commands each row names, so
 * it has meaning only after a parse. optionList hands out the descriptions from the same rows, so
 * an option added to the table is parsed and described together.
 */
#include "Options.h"

#include "Args.h"

#include "adapter/Bus.h"
#include "scripting/Ports.h"

#include <cmath>
#include <functional>

namespace {

// The longest --duration: a year, so that its milliseconds fit a clock's count.
constexpr int kMaxDurationS = 366 * 24 * 3600;

using Apply = std::function<bool(Options &, const QString &value, QString *error)>;

// The field is written only when the value passes: --retries 1001 is outside 0 to 1000 and leaves
// the old number. The returned function keeps what as a pointer, so pass a string literal.
Apply number(int Options::*field, int min, int max, const char *what)
{
    return [=](Options &o, const QString &value, QString *error) {
        const auto n = Args::number(value, min, max, QString::fromLatin1(what), error);
        if (n)
            o.*field = *n;
        return n.has_value();
    };
}

// Takes the value unchecked, even an empty one.
Apply text(QString Options::*field)
{
    return [=](Options &o, const QString &value, QString *) {
        o.*field = value;
        return true;
    };
}

// A flag can only be switched on, so repeating it changes nothing.
Apply flag(bool Options::*field)
{
    return [=](Options &o, const QString &, QString *) {
        o.*field = true;
        return true;
    };
}

// --json and --csv set the same field, so the later one on the command line wins.
Apply format(Report::Format f)
{
    return [=](Options &o, const QString &, QString *) {
        o.format = f;
        return true;
    };
}

bool duration(Options &o, const QString &value, QString *error)
{
    bool ok = false;
    o.durationS = value.toDouble(&ok);
    if (!ok || !std::isfinite(o.durationS) || o.durationS < 0 || o.durationS > kMaxDurationS) {
        *error = QStringLiteral("\"%1\" is not a duration in seconds (0 to %2)").arg(value, QString::number(kMaxDurationS));
        return false;
    }
    return true;
}

struct Option
{
    OptionInfo about;
    Apply apply;
};

// Built at the first call and kept unchanged from then on, since find returns pointers into it. In
// a row, a null third entry means the option takes no value, and an empty command list means that
// it goes with every command.
const QList<Option> &options()
{
    static const QList<Option> table{
        {{"--port", nullptr, "PORT", {},
          "the console's port number (1: the first serial port, often\nthe machine's own console; ports lists them), a device\n(/dev/ttyUSB0, COM3), "
#ifdef QUARVZT_RFC2217
          "a serial port across the network\n(rfc2217://HOST:PORT or rfc2217+tls://HOST:PORT, as\nser2net serves one), "
#endif
          "or sim: the simulated adapter and bus\ninside this program. Without --port: QUARVZT_PORT, else 1.\n"
          "A number that leads to the system console is refused;\nthat port is taken by its device alone"},
         text(&Options::port)},
        {{"--own", nullptr, "ADDRESS", {}, "the adapter's own slave address (0x37, the console's 6E)"}, text(&Options::own)},
        {{"-8", nullptr, nullptr, {}, "addresses are in the adapter's 8-bit form (even, 0x00-0xFE)\ninstead of 7-bit (0x00-0x7F)"},
         flag(&Options::eightBit)},
        {{"--retries", nullptr, "N", {}, "repeat an operation met by busy or arbitration loss (3)"},
         number(&Options::retries, 0, 1000, "a number of retries")},
        {{"--timeout", nullptr, "MS", {}, "wait for the adapter's answer (5000)"},
         number(&Options::timeoutMs, 1, 600000, "a time-out in ms")},
        {{"--json", nullptr, nullptr, {}, "one JSON object a line for every operation and event"}, format(Report::Format::Json)},
        {{"--csv", nullptr, nullptr, {}, "the same as CSV rows (RFC 4180) under one header"}, format(Report::Format::Csv)},
        {{"--slave-data", nullptr, "BYTES", {}, "answer slave transmit requests with these bytes (~00~01 or 0x00,0x01)"},
         text(&Options::slaveData)},
        {{"--record", nullptr, "FILE", {}, "keep every transaction and event in FILE: .pcapng for\nWireshark and tshark, .vcd (SCL and SDA) for sigrok and PulseView"},
         text(&Options::record)},
        {{"--sim-events", nullptr, "MS", {}, "with --port sim: another master acts every MS ms (0)"},
         number(&Options::simEvents, 0, 3600000, "an interval in ms")},
        {{"--sim-contention", nullptr, "N", {}, "with --port sim: every N-th operation meets busy or\narbitration loss, in turn (0)"},
         number(&Options::simContention, 0, 1000000, "a count")},
        {{"--sim-pace", nullptr, nullptr, {}, "with --port sim: every byte takes its time at 19200 baud"}, flag(&Options::simPace)},
        {{"--yes", "-y", nullptr, {"detect"}, "do not ask before probing the bus"}, flag(&Options::yes)},
        {{"--size", nullptr, "N", {"dump", "eeprom"}, "the memory's size in bytes (256)"},
         number(&Options::size, 1, Quarvzt::MemoryLayout::kMaxSize, "a size in bytes")},
        {{"--page", nullptr, "N", {"eeprom"}, "the memory's page in bytes (8)"}, number(&Options::page, 1, Quarvzt::MemoryLayout{}.maxPage(), "a page size in bytes")},
        {{"--write-wait", nullptr, "MS", {"eeprom"}, "the wait for a page's write cycle (5)"},
         number(&Options::writeWaitMs, 0, 60000, "a wait in ms")},
        {{"--count", nullptr, "N", {"monitor", "repeat"}, "how many events or operations"},
         number(&Options::count, 0, 1000000000, "a count")},
        {{"--duration", nullptr, "S", {"monitor"}, "how long to monitor"}, duration},
        {{"--period", nullptr, "MS", {"repeat"}, "the wait after each operation (25)"},
         number(&Options::periodMs, 0, 3600000, "a period in ms")},
        {{"--keep-going", nullptr, nullptr, {"batch"}, "go on after a command that failed"}, flag(&Options::keepGoing)},
#ifdef Q_OS_LINUX
        {{"--bus", nullptr, "N", {"serve"}, "serve the bus as /dev/i2c-N (the first free number)"},
         number(&Options::bus, 0, 255, "a bus number")},
        {{"--group", nullptr, "NAME", {"serve"}, "the group the node is given to, mode 0660 (i2c)"}, text(&Options::group)},
#endif
        {{"--help", "-h", nullptr, {}, "this text, or with a command its own"}, flag(&Options::help)},
        {{"--version", "-V", nullptr, {}, "the program's version"}, flag(&Options::version)},
    };
    return table;
}

// Only the full name or the alias matches, so a shortened --time finds nothing.
const Option *find(const QString &name)
{
    for (const Option &o : options()) {
        if (name == QLatin1String(o.about.name) || (o.about.alias && name == QLatin1String(o.about.alias)))
            return &o;
    }
    return nullptr;
}

} // namespace

const QList<OptionInfo> &optionList()
{
    static const QList<OptionInfo> list = [] {
        QList<OptionInfo> s;
        for (const Option &o : options())
            s << o.about;
        return s;
    }();
    return list;
}

// raw runs parallel to args, and words and raw grow together, so an operand has the same index in
// both. On false, the options before the bad one have already been applied.
bool parseOptions(const QStringList &args, const QList<QByteArray> &raw, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        QString value;
        bool hasValue = false;
        // Cut at the first =, so a value may hold more of them: --record=a=b gives "a=b". hasValue
        // tells an empty value, as in --record=, from none at all. Short forms are not cut.
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            a = a.left(a.indexOf(QLatin1Char('=')));
            hasValue = true;
        }
        const Option *option = a.startsWith(QLatin1Char('-')) && a.size() > 1 ? find(a) : nullptr;
        if (!option) {
            // A lone "-" is an operand, and so is a dash before a digit, such as -5, unless the
            // table has it, as it has -8. A bare "--" is refused as unknown.
            if (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !a[1].isDigit()) {
                *error = QStringLiteral("unknown option %1").arg(a);
                return false;
            }
            o->words << args[i];
            o->raw << raw.value(i);
            continue;
        }
        if (option->about.value && !hasValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            // The next argument is the value whatever it looks like: in --retries --json, "--json"
            // is taken and then refused as a number. Advancing i keeps it from being read again.
            value = args[++i];
        } else if (!option->about.value && hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(a);
            return false;
        }
        if (!option->apply(*o, value, error)) {
            *error = QStringLiteral("%1: %2").arg(QLatin1String(option->about.name), *error);
            return false;
        }
        // The table's name is noted, not the spelling used: -y becomes --yes, the form
        // optionNotTaken looks for.
        o->given << QLatin1String(option->about.name);
    }
    // Asks given rather than testing for an empty port, so --port= keeps its empty value and the
    // default is not looked up.
    if (!o->given.contains(QStringLiteral("--port")))
        o->port = Quarvzt::PortChoice::defaultPort(&o->portFromEnvironment);
    return true;
}

// Returns an empty string when every given option suits the command, else a message for the first
// misfit in table order. With dump, --size passes, but --page belongs to eeprom alone and is
// reported.
QString optionNotTaken(const Options &o, const QString &command)
{
    for (const Option &option : options()) {
        if (!o.given.contains(QLatin1String(option.about.name)) || option.about.commands.isEmpty())
            continue;
        if (!option.about.commands.contains(command))
            return QStringLiteral("%1 is not an option of %2").arg(QLatin1String(option.about.name), command);
    }
    return QString();
}
