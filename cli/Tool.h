#pragma once

#include "Options.h"
#include "Report.h"

#include "adapter/Bus.h"
#include "adapter/Session.h"
#include "scripting/Ports.h"
#include "scripting/Rules.h"
#include "scripting/SessionRecording.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Ctrl+C and SIGTERM call interrupt() (it is safe in a signal handler);
// every wait of the session asks interrupted().
void interrupt();
bool interrupted();

// Prints "quarvzt-i2c: line" on the standard error.
void err(const QString &line);

// One master operation as a command asked for it, checked before anything is
// sent.
struct Step
{
    enum class Op { Write, Read, WriteRead };
    Op op;
    quint8 address8;
    QByteArray wrote;
    int count = 0;
    QString what;       // how a failure names it: "get 0x27", "transfer messages 1 and 2"
    bool print = false; // its bytes read are printed on a line
};
using Plan = std::vector<Step>;

// The run of one invocation: its options, its session and its report.
class Tool
{
public:
    explicit Tool(const Options &options);
    ~Tool();

    int run();

    // One command of the table: its name, synopsis and help, and its run.
    struct Command
    {
        const char *name;
        const char *synopsis; // after the program's name
        const char *summary;  // a line or two for the list of commands
        const char *help;     // after the usage line
        int (Tool::*run)(const QStringList &args);
    };
    static const std::vector<Command> &commands();
    static const Command *command(const QString &name);
    static QString usage();
    static QString commandHelp(const Command &command);

private:
    bool openSession();
    // The port that --port or QUARVZT_PORT names; nothing, with the message
    // given and m_lastExit set, when it names none or is refused at once.
    std::optional<Quarvzt::PortChoice> portChoice();
    int failed(const QString &what, const Quarvzt::Outcome &outcome);
    std::optional<quint8> address(const QString &text, const QString &command);
    // The command's argument i as the bytes given (a file name).
    QByteArray rawArgument(int i) const { return o.raw.value(i + 1); }
    std::optional<quint8> ownAddress(QString *error) const;
    Quarvzt::Outcome perform(const Step &step);
    // Runs the steps in order; the first failure ends them with its code.
    int runPlan(const Plan &plan, const QString &prefix = QString());

    // Checked words to steps: false when a message was given.
    bool planGet(const QStringList &args, const QString &command, Plan *plan);
    bool planSet(const QStringList &args, const QString &command, Plan *plan);
    bool planTransfer(const QStringList &args, const QString &command, Plan *plan);
    bool planLine(const QStringList &words, const QString &where, Plan *plan);

    int detect(const QStringList &args);
    int get(const QStringList &args);
    int set(const QStringList &args);
    int transfer(const QStringList &args);
    int batch(const QStringList &args);
    int dump(const QStringList &args);
    int eeprom(const QStringList &args);
    int monitor(const QStringList &args);
    int repeat(const QStringList &args);
    int ports(const QStringList &args);
#ifdef Q_OS_LINUX
    int serve(const QStringList &args);
#endif

    bool readMemory(quint8 address8, QByteArray *out);
    Quarvzt::MemoryLayout layout() const;

    Options o;
    Report report;
    std::unique_ptr<Quarvzt::Session> session;
    // Declared after the session: it goes first, with its connections.
    std::unique_ptr<Quarvzt::SessionRecording> recording;
    int m_lastExit = Quarvzt::kExitOk;
    Quarvzt::Outcome m_lastOutcome;
    bool m_performed = false;
    // What the session was opened with, to open it again.
    int m_portNumber = 1;
    quint8 m_own8 = 0;
};
