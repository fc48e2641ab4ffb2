/*
 * Takes one invocation from its parsed options to an exit code. run() answers version and help
 * itself, then finds the command in a static table and calls its handler through a member pointer.
 * A handler that needs the adapter calls openSession(), which checks the options, builds the
 * session and connects its signals to the report; when that fails, the exit code to return is in
 * m_lastExit. runPlan() and perform() turn checked steps into session calls. An atomic flag, set
 * by interrupt(), is what the session's waits ask about.
 */
#include "Tool.h"

#include "Args.h"
#include "Output.h"

#include "platform/SerialPortMap.h"
#include "scripting/Ports.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

using Quarvzt::Outcome;
using Quarvzt::Session;

namespace {

// Only err() uses this name; the usage texts, the version line and several messages spell it out
// themselves, so a new name has to be changed there too.
const char *const kProgram = "quarvzt-i2c";

// usage() puts the lists of commands and options between this text and kUsageBottom, building both
// from their tables.
const char *const kUsageTop =
        "usage: quarvzt-i2c [OPTIONS] COMMAND [ARGUMENTS]\n"
        "\n"
        "The Quarv/ZT I2C host adapter on a serial port, from the command line.\n";

// The exit codes are written out by hand here while the code returns the kExit constants, so a
// change to either has to be made in both.
const char *const kUsageBottom =
        "Addresses, registers and bytes: 0x1F, 31, 1Fh, 0o37; data also as the\n"
        "console writes it: ~00~01~02. The simulated bus has an I/O expander at 0x27\n"
        "(8-bit 4E), a 256-byte EEPROM at 0x50 (8-bit A0), a BME280 sensor at 0x76\n"
        "(8-bit EC) and an SSD1306 display at 0x3C (8-bit 78).\n"
        "\n"
        "Environment:\n"
        "  QUARVZT_PORT  the port where --port is not given, as --port takes it (1\n"
        "                when it is not set or empty)\n"
        "\n"
        "Exit codes:\n"
        "  0    success\n"
        "  1    eeprom verify: the device and the file differ\n"
        "  2    usage error: a malformed command line or input; nothing was sent\n"
        "  3    not acknowledged: no device answered at the address\n"
        "  4    busy or arbitration loss, after the retries\n"
        "  5    bus error, bus time-out, no answer from the adapter, a command it refused,\n"
        "       or an answer of the wrong length\n"
        "  6    port error: missing, held by another program, lost, or the system\n"
        "       console's, given by its number\n"
        "  7    output error: a file or the standard output could not be written\n"
        "  130  interrupted (Ctrl+C, SIGTERM, or SIGHUP: the terminal closed)\n";

// Lines after the first indented to the column of the help.
QString indented(QString text, int column)
{
    // The text is taken by value, so replacing in place changes only this copy. With column 21,
    // "a\nb" becomes "a", a line end, 21 spaces and "b".
    return text.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(column, QLatin1Char(' ')));
}

// "  NAME<padding>TEXT", or TEXT on the next line when NAME is too long.
QString row(const QString &name, const QString &text, int column)
{
    // The + 1 keeps at least one space between name and text. In column 31, "detect [-y]" makes 13
    // characters with its indent and is padded to 31; "get ADDRESS [REGISTER] [COUNT]" makes 32,
    // so its text starts on the next line. A line of exactly 30 still fits, with one space.
    QString line = QStringLiteral("  ") + name;
    if (line.size() + 1 > column)
        line += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
    else
        line = line.leftJustified(column);
    return line + indented(text, column) + QLatin1Char('\n');
}

} // namespace

namespace {
// Set by interrupt() and never cleared: once it is true, it stays so for the rest of the process,
// and each later wait that asks ends too.
std::atomic<bool> g_interrupted{false};
} // namespace

void interrupt()
{
    // Nothing but the store happens here, since a signal handler may do very little; messages and
    // closing the link are left to the code that asks interrupted().
    g_interrupted = true;
}

// Has the plain function form that setInterruptCheck() and BusServer::serve() are given, so both
// look at the same flag.
bool interrupted()
{
    return g_interrupted.load();
}

// For messages only: results go through Output, which keeps the standard output fit for another
// program to read. The text is encoded for the locale here, where Output::line() writes UTF-8.
void err(const QString &line)
{
    // The line is an argument and not the format, so a percent sign in a file name or port is
    // printed as it stands.
    std::fprintf(stderr, "%s: %s\n", kProgram, line.toLocal8Bit().constData());
}

// The one place where a command is made known: command() searches this table, usage() lists it in
// this order and run() calls its member pointers. A new command needs a row here and a handler
// that takes the words after its name.
const std::vector<Tool::Command> &Tool::commands()
{
    // Built at the first call and kept until the program ends, so the pointers that command()
    // returns stay valid. The row for help has a null handler, because run() answers help before
    // it would call one.
    static const std::vector<Command> table{
        {"detect", "detect [-y]", "find the devices on the bus",
         "Probes every 7-bit address from 0x03 to 0x77 and prints the table of those\n"
         "that answer, then each with its 7-bit and 8-bit (adapter) form.\n\n"
         "Each address is probed with a master receive of one byte (/D then /R1):\n"
         "a device that is there acknowledges its address and gives one byte; one\n"
         "that is not there gives \"not acknowledged\". A read changes nothing in\n"
         "most devices (nothing is written, so no register, pointer or memory cell\n"
         "is set), but it may advance the read pointer of a memory or clear a\n"
         "status flag that a read clears. So it asks first; -y does not ask.\n"
         "Answered no, it probes nothing and exits 0; with no answer (the input\n"
         "ended), it exits 2. The adapter's own address is not probed.\n",
         &Tool::detect},
        {"get", "get ADDRESS [REGISTER] [COUNT]", "read COUNT bytes (1), after writing REGISTER if given",
         "Reads COUNT bytes (1; 0 lets the device choose; at most 100) from ADDRESS.\n"
         "With REGISTER, that byte is written first and the bytes read after it in\n"
         "one transmit-then-receive. Prints the bytes read.\n",
         &Tool::get},
        {"set", "set ADDRESS BYTE...", "write the bytes (the first is the register or pointer\nwhere the device has one)",
         "Writes the bytes (at most 99) to ADDRESS in one master transmit. Where the\n"
         "device has a register or an address pointer, the first byte sets it.\n",
         &Tool::set},
        {"transfer", "transfer MESSAGE...", "writes and reads in one run: wN@ADDRESS BYTE... and rN@ADDRESS",
         "Runs the messages in order: wN@ADDRESS followed by N bytes writes them;\n"
         "rN@ADDRESS reads N bytes. A write directly followed by a read of the same\n"
         "address is one transmit-then-receive. @ADDRESS may be left out after the\n"
         "first message. Prints the bytes of each read on a line.\n"
         "Example: transfer w1@0x50 0x10 r4   (4 bytes from cell 0x10)\n",
         &Tool::transfer},
        {"batch", "batch FILE [--keep-going]", "run the get, set and transfer commands of FILE in one session",
         "Runs the commands in FILE (- for the standard input), one a line, in one\n"
         "session: get, set and transfer, with their arguments as on the command\n"
         "line; blank lines and what follows a # are left out. Every line is\n"
         "checked before anything is sent. Each prints and reports as it does alone.\n"
         "The first command that fails ends the run with its exit code; with\n"
         "--keep-going the others run and the exit code is the first failure's.\n",
         &Tool::batch},
        {"dump", "dump ADDRESS [--size N]", "a whole device, 16 bytes a row, hex and ASCII",
         "Reads N bytes (256) from ADDRESS, 64 at a time, each run after writing its\n"
         "first offset as a pointer (as EEPROMs and register devices take it; two\n"
         "bytes, high first, above 256), and prints them 16 to a row, in hex and as\n"
         "ASCII.\n",
         &Tool::dump},
        {"eeprom", "eeprom read|write|verify ADDRESS FILE [--size N] [--page N] [--write-wait MS]",
         "a memory to, from or against a file",
         "read:   the memory to FILE.\n"
         "write:  FILE to the memory, a page at a time (--page, 8 bytes), each page\n"
         "        as one write after its offset, then --write-wait MS (5) for its\n"
         "        write cycle. Ctrl+C stops at once and says how far it got.\n"
         "verify: reads the memory and compares it with FILE; reports the first\n"
         "        difference and exits 1 when they differ.\n"
         "--size N: the memory's size in bytes (256). Up to 256 the offset is one\n"
         "byte; above, two (high byte first). FILE must be exactly N bytes.\n"
         "FILE is a regular file, or - for the standard input or output; read\n"
         "checks that it can write FILE before the bus is touched, and leaves it\n"
         "as it was when the memory could not be read.\n",
         &Tool::eeprom},
        {"monitor", "monitor [--slave-data BYTES] [--count N] [--duration S]",
         "print what other masters do to us, answer their reads",
         "Keeps the link open and prints, with the time, every slave receive (another\n"
         "master writes to our own address), general call and slave transmit request\n"
         "(another master reads from us: answered at once with --slave-data, given\n"
         "as ~00~01 or 0x00,0x01). Ends after N of these, after S seconds, or at\n"
         "Ctrl+C.\n",
         &Tool::monitor},
        {"repeat", "repeat get|set ARGUMENTS [--count N] [--period MS]",
         "run get or set again and again, as Auto Repeat does",
         "Runs the operation N times (0: until Ctrl+C; 10), waiting MS (25, as the\n"
         "console's Auto Repeat) after each one ends, with the retries on busy and\n"
         "arbitration loss. Ends at the first other failure, with its exit code, and\n"
         "prints a summary: counts by outcome, retries, and the period and duration\n"
         "(median, min, max).\n",
         &Tool::repeat},
        {"ports", "ports", "list the serial ports by the numbers --port takes",
         "Prints a line for each serial port, tab-separated: its number (as --port and\n"
         "the console's Comm Port take it), its device, the kernel's driver for it\n"
         "(- when the kernel does not say) and, for the port the system's console is\n"
         "on, \"system console\": an adapter is not plugged in there, and its number\n"
         "is refused (its device is taken). On Windows: each COM port the registry\n"
         "lists, with the name Device Manager shows for it. Then sim, the simulated\n"
         "adapter. Opens nothing.\n",
         &Tool::ports},
#ifdef Q_OS_LINUX
        {"serve", "serve [--bus N] [--group NAME]",
         "be a Linux I2C bus, /dev/i2c-N, for i2c-tools, smbus2 and\nevery program written for /dev/i2c-N (root, CUSE)",
         "Makes the adapter a Linux I2C bus through CUSE (the kernel's character\n"
         "devices in user space): /dev/i2c-N, as i2c-tools, smbus2 and every program\n"
         "written for /dev/i2c-N use it, until Ctrl+C or SIGTERM, which remove it. N is\n"
         "the first number that no kernel bus and no other server has, or --bus N,\n"
         "refused when taken. Runs as root (/dev/cuse is root's); the node is given\n"
         "to the group --group (i2c), mode 0660, or stays root's alone (0600) when\n"
         "there is no such group.\n\n"
         "The adapter makes one write, one read, or a write then a read to one\n"
         "address, of 99 and 100 bytes at most. Every other shape of I2C_RDWR,\n"
         "10-bit addresses, PEC, SMBus block reads and block process calls (whose\n"
         "length the device gives) fail with EOPNOTSUPP before anything is sent.\n"
         "SMBus quick writes, i2cdetect's probe, are the address alone (a master\n"
         "transmit of no bytes); quick reads are a one-byte read, as detect probes,\n"
         "the adapter reading at least one byte. A device acknowledges its address\n"
         "either way: i2cdetect -y N and i2cdetect -r -y N give detect's table.\n\n"
         "Errors, as the kernel's adapters give them: ENXIO not acknowledged, EBUSY\n"
         "busy and EAGAIN arbitration loss (after the retries), EIO bus error,\n"
         "ETIMEDOUT bus time-out or no answer from the adapter, EINVAL refused by it,\n"
         "EPROTO an answer of the wrong length, ENODEV the port lost. While the port\n"
         "is lost every operation fails with ENODEV at once, and the port is opened\n"
         "again every second: when it is back (a cable plugged in again), so is the\n"
         "bus. An operation that has begun on the adapter runs to its end, even when\n"
         "its client is interrupted. Exit code 6 when the bus cannot be made or the\n"
         "kernel ends it, 130 after Ctrl+C or SIGTERM.\n",
         &Tool::serve},
#endif
        {"help", "help [COMMAND]", "this text, or a command's own", "Prints the commands, or one command's help.\n", nullptr},
    };
    return table;
}

const Tool::Command *Tool::command(const QString &name)
{
    // Names match exactly, with case and without abbreviations; an unknown or empty name gives
    // null, which the caller must check.
    for (const Command &c : commands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

QString Tool::usage()
{
    // The widths count the two spaces that row() puts before each name. Longer names still work,
    // but their text moves to the next line.
    constexpr int kCommandColumn = 31;
    constexpr int kOptionColumn = 21;
    QString text = QString::fromLatin1(kUsageTop) + QStringLiteral("\nCommands:\n");
    for (const Command &c : commands())
        text += row(QString::fromLatin1(c.synopsis), QString::fromUtf8(c.summary), kCommandColumn);
    text += QStringLiteral("\nOptions:\n");
    // Builds the name as alias, long name and value, leaving out what the option does not have: a
    // flag without an alias is its long name alone.
    for (const OptionInfo &s : optionList()) {
        QString name = QString::fromLatin1(s.name);
        if (s.alias)
            name = QString::fromLatin1(s.alias) + QStringLiteral(", ") + name;
        if (s.value)
            name += QLatin1Char(' ') + QString::fromLatin1(s.value);
        QString help = QString::fromUtf8(s.help);
        // An empty list means that every command takes the option, so nothing is added. An option
        // of serve alone gets " (serve)" after its help.
        if (!s.commands.isEmpty())
            help += QStringLiteral(" (") + s.commands.join(QStringLiteral(", ")) + QLatin1Char(')');
        text += row(name, help, kOptionColumn);
    }
    return text + QLatin1Char('\n') + QString::fromLatin1(kUsageBottom);
}

QString Tool::commandHelp(const Command &c)
{
    // The synopsis starts with the command's own name, so only the program's name has to go before
    // it.
    return QStringLiteral("usage: quarvzt-i2c ") + QString::fromLatin1(c.synopsis) + QStringLiteral("\n\n")
           + QString::fromUtf8(c.help);
}

// Keeps its own copy of the options and makes no session: commands such as ports, and help, run
// without touching a port.
Tool::Tool(const Options &options) : o(options), report(options.format) {}

Tool::~Tool() = default;

// Reads an address argument in the form o.eightBit says the user typed. On failure the message is
// already printed, with the command's name before it, so the caller only has to return its usage
// error.
std::optional<quint8> Tool::address(const QString &text, const QString &command)
{
    QString error;
    const auto a = Args::address(text, o.eightBit, &error);
    if (!a)
        err(QStringLiteral("%1: %2").arg(command, error));
    return a;
}

// Prints nothing itself: the message goes to *error, and openSession() adds the option's name.
// Without --own, the result is the default address.
std::optional<quint8> Tool::ownAddress(QString *error) const
{
    if (o.own.isEmpty())
        return Quarvzt::kDefaultOwnAddress8;
    const auto own = Args::address(o.own, o.eightBit, error);
    // Zero parses well as an address, so it needs this check of its own. When parsing failed, own
    // is empty, this test is skipped and the parser's message is returned unchanged.
    if (own && !Quarvzt::isOwnAddress(*own)) {
        *error = QStringLiteral("the own address may not be 0 (the general call)");
        return std::nullopt;
    }
    return own;
}

// Checks the own address, port, slave data and recording file in turn, and opens the port last, so
// a mistake in the options is reported before the link is opened. On false the message is printed
// and m_lastExit holds the code to return; on true the session is open.
bool Tool::openSession()
{
    // Set first so that the plain returns below mean a usage error. portChoice() sets it the same
    // way, and changes it only when the port is refused.
    m_lastExit = Quarvzt::kExitUsage;
    QString error;
    const auto own = ownAddress(&error);
    if (!own) {
        err(QStringLiteral("--own: ") + error);
        return false;
    }
    const auto choice = portChoice();
    if (!choice)
        return false;
    QByteArray slaveData;
    if (!o.slaveData.isEmpty()) {
        // "0x00,0x01" is split into two words, and empty parts are dropped, so a comma at the end
        // does no harm. "~00~01" has no comma and goes to the parser as one word.
        const auto data = Args::bytes(o.slaveData.split(QLatin1Char(','), Qt::SkipEmptyParts), &error);
        if (!data) {
            err(QStringLiteral("--slave-data: ") + error);
            return false;
        }
        slaveData = *data;
    }
    Quarvzt::SimulationSettings sim;
    sim.paced = o.simPace;
    sim.eventsMs = o.simEvents;
    sim.contention = o.simContention;
    std::unique_ptr<Quarvzt::Recording> file;
    // The file is made before the session, so a recording that cannot be made ends the run with
    // the port still unopened.
    if (!o.record.isEmpty()) {
        int systemErrno = 0;
        file = Quarvzt::Recording::create(o.record, &error, &systemErrno);
        if (!file) {
            err(QStringLiteral("--record: ") + error);
            // A name of another kind is a usage error; a file that cannot be made, an output error.
            m_lastExit = systemErrno != 0 ? Quarvzt::kExitOutput : Quarvzt::kExitUsage;
            return false;
        }
    }
    // maker(sim) gives a function, and the second pair of parentheses calls it at once; what it
    // returns goes into the session. The simulation settings are passed along whichever port was
    // chosen.
    session = std::make_unique<Session>(choice->maker(sim)());
    if (file) {
        // Attached before open(), so the recording is already in place when the link comes up. The
        // file's ownership moves to it.
        recording = std::make_unique<Quarvzt::SessionRecording>(*session, std::move(file));
        QObject::connect(recording.get(), &Quarvzt::SessionRecording::stopped, recording.get(),
                         [](const QString &why) { err(why); });
    }
    session->setRetries(o.retries);
    session->setTimeOutMs(o.timeoutMs);
    session->setSlaveData(slaveData);
    // Ctrl+C and SIGTERM end whatever wait is under way.
    session->setInterruptCheck(interrupted);
    // The session is both sender and context, so these connections end with it. The lambdas hold
    // this, which is sound because the session is a member of the Tool.
    QObject::connect(session.get(), &Session::slaveEvent, session.get(),
                     [this](const Quarvzt::SlaveEvent &e) { report.event(e); });
    // Operations reach the report through this signal, whichever code asked for them, so perform()
    // and its callers must not report them a second time. The last outcome is kept, and
    // m_performed marks that m_lastOutcome is no longer just its default.
    QObject::connect(session.get(), &Session::performed, session.get(),
                     [this](const char *op, quint8 address8, const QByteArray &wrote, const Outcome &outcome) {
                         report.operation(op, address8, wrote, outcome);
                         m_lastOutcome = outcome;
                         m_performed = true;
                     });
    // Saved for opening the link again later, as the callback in serve() does after the port was
    // lost.
    m_portNumber = choice->number;
    m_own8 = *own;
    if (!session->open(choice->number, *own)) {
        // error() and openFailure() are read before the reset below destroys the session. A port
        // from the environment is named in the message, since the user did not type it on this
        // command line.
        err(o.portFromEnvironment ? QStringLiteral("QUARVZT_PORT=%1: %2").arg(o.port, session->error()) : session->error());
        m_lastExit = Quarvzt::exitCode(Quarvzt::openStatus(session->openFailure()));
        session.reset();
        return false;
    }
    // Replaces the usage error set at the start, now that no check can fail any more.
    m_lastExit = Quarvzt::kExitOk;
    return true;
}

// Works without a session and opens none, so serve() can call it early to turn down a bad port
// before it reserves a bus; openSession() then calls it again.
std::optional<Quarvzt::PortChoice> Tool::portChoice()
{
    m_lastExit = Quarvzt::kExitUsage;
    QString error;
    auto choice = Quarvzt::PortChoice::parse(o.port, &error);
    if (!choice) {
        // The prefix names where the value came from, so a bad QUARVZT_PORT is not blamed on an
        // option that was never given.
        err((o.portFromEnvironment ? QStringLiteral("QUARVZT_PORT: ") : QStringLiteral("--port: ")) + error);
        return std::nullopt;
    }
    // The port number is left unnamed because the advice speaks of the device: for /dev/ttyS0 it
    // says that --port /dev/ttyS0 takes this one. The text starts with a space so that it can
    // follow another sentence.
    choice->consoleAdvice = [](int, const QString &device) {
        return QStringLiteral(" quarvzt-i2c ports lists the ports; name the adapter's with --port or QUARVZT_PORT, by its "
                              "number or its device (--port %1 takes this one, should the adapter be on it).")
                .arg(device);
    };
    // An empty text means that the port is accepted. A refusal gives the port error and not the
    // usage error, because the value was well formed and only the port it names cannot be used.
    const QString refused = choice->refusal();
    if (!refused.isEmpty()) {
        err(o.portFromEnvironment ? QStringLiteral("QUARVZT_PORT=%1: %2").arg(o.port, refused) : refused);
        m_lastExit = Quarvzt::kExitPort;
        return std::nullopt;
    }
    return choice;
}

// Prints the failure and returns its exit code, so a caller can report and leave in one statement,
// as runPlan() does.
int Tool::failed(const QString &what, const Outcome &outcome)
{
    err(QStringLiteral("%1: %2").arg(what, Quarvzt::describe(outcome)));
    return Quarvzt::exitCode(outcome.status);
}

Outcome Tool::perform(const Step &step)
{
    // There is no default case, so a compiler can warn when an Op is added and not handled.
    // WriteRead leaves the switch for the return below, which gives the function a result on every
    // path; an unhandled Op would end up there too. A write ignores the step's count, and a read
    // ignores its bytes.
    switch (step.op) {
    case Step::Op::Write: return session->write(step.address8, step.wrote);
    case Step::Op::Read: return session->read(step.address8, step.count);
    case Step::Op::WriteRead: break;
    }
    return session->writeRead(step.address8, step.wrote, step.count);
}

// Steps after a failure are not sent, and what earlier ones did is not undone. The prefix goes
// before the step's own name in the message; an empty plan succeeds.
int Tool::runPlan(const Plan &plan, const QString &prefix)
{
    for (const Step &step : plan) {
        const Outcome outcome = perform(step);
        if (!outcome.ok())
            return failed(prefix + step.what, outcome);
        // Prints the bytes for people only. The machine formats leave this line out and get the
        // same data through the session's performed signal.
        if (step.print)
            report.text(Args::hexList(outcome.data));
    }
    return Quarvzt::kExitOk;
}

// Needs neither a session nor a valid --port, so it still works when the chosen port is the
// trouble.
int Tool::ports(const QStringList &args)
{
    if (!args.isEmpty()) {
        err(QStringLiteral("ports takes no arguments"));
        return Quarvzt::kExitUsage;
    }
    for (const SerialPortMap::Entry &e : SerialPortMap::systemEntries()) {
        // The description wins over the driver's name, and "-" stands in when both are empty, so
        // the third field is never blank. The fourth is added only for the system console's port.
        const QString said = e.description.isEmpty() ? e.driver : e.description;
        QStringList fields{QString::number(e.number), e.device, said.isEmpty() ? QStringLiteral("-") : said};
        if (e.systemConsole)
            fields << QStringLiteral("system console");
        Output::line(fields.join(QLatin1Char('\t')));
    }
    // Always printed last, even when the system has no serial port. It keeps the tab-separated
    // layout, with "-" for the device and the driver.
    Output::line(QStringLiteral("sim\t-\t-\tthe simulated adapter and bus inside this program"));
    return Quarvzt::kExitOk;
}

// The order of the checks decides what wins: version, then help, then an empty command line, an
// unknown command and an option that the command does not take. Only after these does a handler
// run.
int Tool::run()
{
    if (o.version) {
        Output::line(QStringLiteral("quarvzt-i2c version %1").arg(QCoreApplication::applicationVersion()));
        return Quarvzt::kExitOk;
    }
    // value(0) gives an empty string for an empty list, so no size check is needed. Help comes
    // before the check of options, so a command's help is shown even beside an option it does not
    // take.
    if (o.help || o.words.value(0) == QLatin1String("help")) {
        QStringList rest = o.words;
        if (rest.value(0) == QLatin1String("help"))
            rest.removeFirst();
        // Extra words are an error only after the help command: "help get set" is refused, while
        // "get 0x27 --help" shows the help of get and ignores the address.
        if (!o.help && rest.size() > 1) {
            err(QStringLiteral("help takes one command"));
            return Quarvzt::kExitUsage;
        }
        const QString topic = rest.value(0);
        // Help that was asked for goes to the standard output and succeeds; the same text for an
        // empty command line, further down, goes to the standard error with a usage error.
        if (topic.isEmpty()) {
            Output::write(usage().toUtf8());
            return Quarvzt::kExitOk;
        }
        const Command *c = command(topic);
        if (!c) {
            err(QStringLiteral("no command %1; quarvzt-i2c help lists them").arg(topic));
            return Quarvzt::kExitUsage;
        }
        Output::write(commandHelp(*c).toUtf8());
        return Quarvzt::kExitOk;
    }
    if (o.words.isEmpty()) {
        std::fputs(usage().toUtf8().constData(), stderr);
        return Quarvzt::kExitUsage;
    }
    const QString name = o.words.first();
    const Command *c = command(name);
    if (!c) {
        err(QStringLiteral("no command %1; quarvzt-i2c help lists them").arg(name));
        return Quarvzt::kExitUsage;
    }
    // Asked before the handler runs, so a misplaced option stops the command before anything is
    // sent.
    const QString notTaken = optionNotTaken(o, name);
    if (!notTaken.isEmpty()) {
        err(notTaken);
        return Quarvzt::kExitUsage;
    }
    // The pointer cannot be null here, because the only row without a handler is help, answered
    // above. The handler gets the words without the command's name, while o.raw still has it; that
    // is why rawArgument(i) reads entry i + 1.
    int code = (this->*(c->run))(o.words.mid(1));
    // Every command ends with the link closed; once interrupted, at once.
    if (session && session->isOpen())
        session->close();
    // A recording that stopped is a file that could not be written.
    if (recording && recording->recording().failed() && code == Quarvzt::kExitOk)
        code = Quarvzt::kExitOutput;
    // A failed recording replaces only a success. A command's own failure code stands, and so does
    // the 130 that serve() returns after an interrupt.
    return code;
}
