// The commands on the bus's devices: detect, get, set, transfer, and batch,
// which runs many of them in one session.
#include "Args.h"
#include "DataFile.h"
#include "Output.h"
#include "Tool.h"

#include <algorithm>
#include <cstdio>

using Quarvzt::Outcome;
using Quarvzt::Session;

namespace {
// Labels a step with the 7-bit address: 0x4e on the wire is shown as "get 0x27".
QString stepName(const QString &command, quint8 address8)
{
    return QStringLiteral("%1 %2").arg(command, Args::hex2(address8 >> 1));
}
} // namespace

// Asks first unless told not to, probes the range, then prints a grid and a list of what answered.
// The session is opened only after the answer, so a refusal leaves the port untouched.
int Tool::detect(const QStringList &args)
{
    if (!args.isEmpty()) {
        err(QStringLiteral("detect takes no arguments (\"%1\")").arg(args.first()));
        return Quarvzt::kExitUsage;
    }
    if (!o.yes) {
        const QString where = o.port == QLatin1String("sim") ? QStringLiteral("the simulated bus") : QStringLiteral("port ") + o.port;
        std::fprintf(stderr,
                     "quarvzt-i2c detect reads one byte from every address 0x%02x to 0x%02x on %s.\n"
                     "A read may advance a memory's pointer or clear a flag in some devices.\n"
                     "Continue? [Y/n] ",
                     Quarvzt::kDetectFirst7, Quarvzt::kDetectLast7, where.toLocal8Bit().constData());
        std::fflush(stderr);
        char answer[16] = {};
        // End of input is not taken for a yes, so a script without a standard input probes nothing
        // unless it passes -y.
        if (!std::fgets(answer, sizeof answer, stdin)) {
            err(QStringLiteral("detect: no answer, nothing probed (-y probes without asking)"));
            return Quarvzt::kExitUsage;
        }
        if (answer[0] == 'n' || answer[0] == 'N') {
            err(QStringLiteral("detect: aborting on user request; nothing probed"));
            return Quarvzt::kExitOk;
        }
        // Only the first character counts: "yes" passes, and an empty line takes the default shown
        // in the prompt, which is to continue.
        if (answer[0] != '\n' && answer[0] != 'y' && answer[0] != 'Y') {
            err(QStringLiteral("detect: the answer is y or n; nothing probed"));
            return Quarvzt::kExitUsage;
        }
    }
    // When the session does not open, the exit code to return is in m_lastExit.
    if (!openSession())
        return m_lastExit;
    QString error;
    const quint8 own = *ownAddress(&error);
    const Quarvzt::Detection d = Quarvzt::detect(*session, own, Quarvzt::kDetectFirst7, Quarvzt::kDetectLast7, interrupted);
    // Closed before the result is examined, so the returns for interruption, failure and success
    // all leave it closed.
    session->close();
    // Tested before the failure, so a run that was interrupted is reported as such even if it also
    // carries an error.
    if (d.interrupted) {
        err(QStringLiteral("detect: interrupted at ") + Args::hex2(d.stoppedAt7));
        return Quarvzt::kExitInterrupted;
    }
    if (!d.failure.ok())
        return failed(QStringLiteral("detect ") + Args::hex2(d.stoppedAt7), d.failure);
    QString table = QStringLiteral("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
    for (int row = 0; row < 0x80; row += 16) {
        QString line = QStringLiteral("%1:").arg(row, 2, 16, QLatin1Char('0'));
        // Each cell is three characters wide, blank ones included, which keeps the columns under
        // the heading. The found list holds 8-bit addresses, so a is shifted before the search:
        // 0x27 is looked up as 0x4e.
        for (int a = row; a < row + 16; ++a) {
            if (a < Quarvzt::kDetectFirst7 || a > Quarvzt::kDetectLast7)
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
        report.text(QStringLiteral("found ") + Args::describeAddress(a8));
    return Quarvzt::kExitOk;
}

// Adds one step to the plan and sends nothing. "get 0x27 0x10 4" becomes a write of the byte 0x10
// followed by a read of 4 bytes; without a register it is a plain read, of one byte unless a count
// is given.
bool Tool::planGet(const QStringList &args, const QString &command, Plan *plan)
{
    if (args.isEmpty() || args.size() > 3) {
        err(QStringLiteral("%1 needs ADDRESS [REGISTER] [COUNT]").arg(command));
        return false;
    }
    const auto a8 = address(args[0], command);
    if (!a8)
        return false;
    QString error;
    std::optional<quint8> reg;
    if (args.size() >= 2) {
        reg = Args::byte(args[1], &error);
        if (!reg) {
            err(QStringLiteral("%1: register: %2").arg(command, error));
            return false;
        }
    }
    int count = 1;
    if (args.size() == 3) {
        const auto n = Args::number(args[2], 0, Session::kMaxRead, QStringLiteral("a count of bytes"), &error);
        if (!n) {
            err(QStringLiteral("%1: %2").arg(command, error));
            return false;
        }
        count = *n;
    }
    Step step{reg ? Step::Op::WriteRead : Step::Op::Read, *a8, reg ? QByteArray(1, char(*reg)) : QByteArray(), count,
              stepName(command, *a8), true};
    plan->push_back(step);
    return true;
}

// Adds a single write of the bytes given. A register, if the device has one, is simply the first
// of them.
bool Tool::planSet(const QStringList &args, const QString &command, Plan *plan)
{
    if (args.size() < 2) {
        err(QStringLiteral("%1 needs ADDRESS BYTE...").arg(command));
        return false;
    }
    const auto a8 = address(args[0], command);
    if (!a8)
        return false;
    QString error;
    const auto data = Args::bytes(args.mid(1), &error);
    if (!data) {
        err(QStringLiteral("%1: %2").arg(command, error));
        return false;
    }
    // Checked on the decoded bytes and not on the number of words, since one word such as
    // ~00~01~02 holds several.
    if (data->size() > Session::kMaxWrite) {
        err(QStringLiteral("%1: %2 bytes; one write takes at most %3")
                    .arg(command, QString::number(data->size()), QString::number(Session::kMaxWrite)));
        return false;
    }
    plan->push_back(Step{Step::Op::Write, *a8, *data, 0, stepName(command, *a8), false});
    return true;
}

// Works in two passes: the first parses the messages, the second joins a write and the read after
// it into one step. "w1@0x27 0x10 r4" gives two messages and then a single write-read that sends
// 0x10 and reads 4 bytes.
bool Tool::planTransfer(const QStringList &args, const QString &command, Plan *plan)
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
    // The last address named, which later messages without an @ reuse.
    std::optional<quint8> current;
    // No increment here: the body moves i past the message and past the data words that belong to
    // it.
    for (int i = 0; i < args.size();) {
        const QString m = args[i++];
        const bool isRead = m.startsWith(QLatin1Char('r'));
        if (!isRead && !m.startsWith(QLatin1Char('w'))) {
            err(QStringLiteral("%1: \"%2\" is not a message (wN@ADDRESS or rN@ADDRESS)").arg(command, m));
            return false;
        }
        const QString rest = m.mid(1);
        const int at = rest.indexOf(QLatin1Char('@'));
        const auto length = Args::number(at < 0 ? rest : rest.left(at), 0, isRead ? Session::kMaxRead : Session::kMaxWrite,
                                         QStringLiteral("a length"), &error);
        if (!length) {
            err(QStringLiteral("%1: %2: %3").arg(command, m, error));
            return false;
        }
        if (at >= 0) {
            current = address(rest.mid(at + 1), command);
            if (!current)
                return false;
        } else if (!current) {
            err(QStringLiteral("%1: the first message needs its @ADDRESS").arg(command));
            return false;
        }
        Message msg{isRead, *length, *current, QByteArray()};
        if (!isRead) {
            // Its bytes follow, as words or in the console's form, up to its length.
            while (msg.data.size() < *length && i < args.size()) {
                // Words are taken as data until the length is reached, whatever they look like. In
                // "w2@0x27 0x10 r4" the r4 is read as the second byte and refused.
                const auto data = Args::bytes({args[i++]}, &error);
                if (!data) {
                    err(QStringLiteral("%1: %2").arg(command, error));
                    return false;
                }
                msg.data += *data;
            }
            // Catches both too few words and a word that overshoots: w2 followed by ~00~01~02 has
            // 3 bytes and is refused.
            if (msg.data.size() != *length) {
                err(QStringLiteral("%1: %2 needs %3 bytes, %4 given")
                            .arg(command, m, QString::number(*length), QString::number(msg.data.size())));
                return false;
            }
        }
        messages.push_back(msg);
    }
    if (messages.empty()) {
        err(QStringLiteral("%1 needs at least one message").arg(command));
        return false;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        const QString number = QString::number(i + 1);
        // Joined only when the read comes directly after the write and has the same address. In
        // write, write, read the first write stays a step of its own and the second is paired.
        if (!m.read && i + 1 < messages.size() && messages[i + 1].read && messages[i + 1].address8 == m.address8) {
            plan->push_back(Step{Step::Op::WriteRead, m.address8, m.data, messages[i + 1].length,
                                 QStringLiteral("%1 messages %2 and %3").arg(command, number, QString::number(i + 2)), true});
            // The read went into the joined step, so the loop must pass over it or it would be
            // carried out twice.
            ++i;
        } else {
            plan->push_back(Step{m.read ? Step::Op::Read : Step::Op::Write, m.address8, m.data, m.length,
                                 QStringLiteral("%1 message %2").arg(command, number), m.read});
        }
    }
    return true;
}

// The plan is made before the session opens, so a mistake in the arguments is reported without
// touching the port. set() and transfer() keep the same order.
int Tool::get(const QStringList &args)
{
    Plan plan;
    if (!planGet(args, QStringLiteral("get"), &plan))
        return Quarvzt::kExitUsage;
    return openSession() ? runPlan(plan) : m_lastExit;
}

int Tool::set(const QStringList &args)
{
    Plan plan;
    if (!planSet(args, QStringLiteral("set"), &plan))
        return Quarvzt::kExitUsage;
    return openSession() ? runPlan(plan) : m_lastExit;
}

int Tool::transfer(const QStringList &args)
{
    Plan plan;
    if (!planTransfer(args, QStringLiteral("transfer"), &plan))
        return Quarvzt::kExitUsage;
    return openSession() ? runPlan(plan) : m_lastExit;
}

bool Tool::planLine(const QStringList &words, const QString &where, Plan *plan)
{
    const QString name = words.first();
    const QString command = where + name;
    const QStringList args = words.mid(1);
    for (const QString &w : args) {
        if (w.startsWith(QLatin1String("--"))) {
            err(QStringLiteral("%1: options are given on the command line, not in a line (%2)").arg(command, w));
            return false;
        }
    }
    if (name == QLatin1String("get"))
        return planGet(args, command, plan);
    if (name == QLatin1String("set"))
        return planSet(args, command, plan);
    if (name == QLatin1String("transfer"))
        return planTransfer(args, command, plan);
    err(QStringLiteral("%1: a line is get, set or transfer").arg(command));
    return false;
}

// Plans the whole file before it opens the session, so a mistake in the last line keeps the first
// from being sent. The plans then run in file order within one session.
int Tool::batch(const QStringList &args)
{
    if (args.size() != 1) {
        err(QStringLiteral("batch needs one FILE (- for the standard input)"));
        return Quarvzt::kExitUsage;
    }
    // The commands, read whole and checked before anything is sent.
    DataFile file(rawArgument(0));
    QByteArray text;
    QString error;
    // 64 times 2 to the power of 20, or 67,108,864 bytes.
    constexpr int kMaxBatchBytes = 64 << 20;
    switch (file.readAll(kMaxBatchBytes, &text, &error, interrupted)) {
    case DataFile::Result::Ok: break;
    case DataFile::Result::Interrupted: err(QStringLiteral("batch: interrupted while reading the commands")); return Quarvzt::kExitInterrupted;
    case DataFile::Result::Refused: err(QStringLiteral("batch: ") + error); return Quarvzt::kExitUsage;
    }
    struct Line
    {
        int number;
        Plan plan;
    };
    std::vector<Line> planned;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // A # starts a comment wherever it stands, even in the middle of a word.
        if (line.contains('#'))
            line.truncate(line.indexOf('#'));
        // simplified() turns tabs into spaces and drops the CR of Windows line ends, which would
        // otherwise stick to the last word.
        const QStringList words = QString::fromUtf8(line).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        Plan plan;
        // Numbers count from 1 and include blank and comment lines, so they match what an editor
        // shows.
        if (!planLine(words, QStringLiteral("line %1: ").arg(i + 1), &plan))
            return Quarvzt::kExitUsage;
        planned.push_back({i + 1, plan});
    }
    // A file without commands is a success and does not open the port.
    if (planned.empty())
        return Quarvzt::kExitOk;
    if (!openSession())
        return m_lastExit;
    int first = Quarvzt::kExitOk;
    for (const Line &line : planned) {
        const int code = runPlan(line.plan, QStringLiteral("line %1: ").arg(line.number));
        if (code == Quarvzt::kExitOk)
            continue;
        // The first failure decides the exit code, even when later lines succeed or fail
        // differently.
        if (first == Quarvzt::kExitOk)
            first = code;
        // An interruption or a port failure ends the batch even with keepGoing set; other failures
        // end it only without that option.
        const bool fatal = code == Quarvzt::kExitInterrupted || code == Quarvzt::kExitPort;
        if (!o.keepGoing || fatal)
            break;
    }
    return first;
}
