// Drives the real window, its timers and serial port over a pseudo-terminal
// against the simulator, and prints figures. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/quarvzt-bench
#include "Measure.h"
#include "PtySimulator.h"
#include "platform/DeadlineTimer.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/SerialCommControl.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Callers feed in milliseconds. An empty sample set leaves the three zeros in place, so a row of
// zeros means that nothing was measured, not that it took no time.
struct Stats
{
    double median = 0, p99 = 0, max = 0;
};

// Takes its samples by value because it sorts them; the caller's vector keeps its order.
Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle samples: of 4 sorted samples it takes
    // index 2, the third.
    s.median = v[v.size() / 2];
    // For 1000 samples this is index 990. For 20 samples 19.8 is cut to index 19, the last one, so
    // in short runs such as the retry rows p99 equals the maximum.
    s.p99 = v[std::min(v.size() - 1, size_t(v.size() * 0.99))];
    s.max = v.back();
    return s;
}

// Sends message boxes to the standard error, so a run needs nobody to dismiss them and the
// standard output carries nothing but figures, which the parent process parses.
class SilentPresenter : public MessagePresenter
{
public:
    void showMessage(QWidget *, const QString &text) override
    {
        std::fprintf(stderr, "message box: %s\n", qPrintable(toDisplayLines(text)));
    }
};

// Runs the event loop until check() holds, looking again whenever the status line changes.
bool runUntil(Form1 &form, const std::function<bool()> &check, int timeoutMs)
{
    return runEventLoopUntil(check, timeoutMs, form.ui().StatusBox, &QLineEdit::textChanged);
}

// When each command with that prefix started, as the simulator read it.
std::vector<int64_t> starts(const PtySimulator &sim, const QByteArray &prefix)
{
    std::vector<int64_t> t;
    for (const auto &c : sim.commands())
        if (c.text.startsWith(prefix))
            t.push_back(c.firstByteNs);
    return t;
}

// The first cycles periods between those starts.
Stats periodsOf(const std::vector<int64_t> &t, size_t cycles)
{
    // N periods need N + 1 starts, and the division turns nanoseconds into milliseconds. Starts at
    // 0, 25 and 51 ms give the periods 25 and 26.
    std::vector<double> periods;
    for (size_t i = 1; i < t.size() && periods.size() < cycles; ++i)
        periods.push_back((t[i] - t[i - 1]) / 1e6);
    return statsOf(periods);
}

// One simulator and one window wired to it. Each measurement builds a new one, so no state carries
// over from the one before.
struct Rig
{
    Rig()
    {
        sim.setBusEvents(0);
        const QString device = sim.devicePath();
        // The lookup ignores the port number it is asked for and answers with the simulator's
        // device, so whatever port the window has selected leads to the pseudo-terminal.
        form = std::make_unique<Form1>(
                std::make_unique<SerialCommControl>([device](int) { return PortLookup{device, QString()}; }),
                std::make_unique<SilentPresenter>());
        form->show();
    }

    // Presses the window's own button and runs the event loop until the close button is enabled.
    // False means that this did not happen within 3 seconds.
    bool open()
    {
        form->ui().OpenBtn->pressInCode();
        // The buttons change after the status line does: look every millisecond.
        return runEventLoopUntil([&] { return form->ui().CloseBtn->isEnabled(); }, 3000, 1);
    }

    // Declared before the form and so destroyed after it: the window can still use its end of the
    // pseudo-terminal while it is being torn down.
    PtySimulator sim;
    std::unique_ptr<Form1> form;
};

// Auto-repeat period: from the start of one cycle's first command to the next.
Stats autoRepeatPeriod(bool paced, size_t cycles)
{
    Rig rig;
    rig.sim.setPacing(paced);
    if (!rig.open())
        return {};
    // Forgets the commands of the open itself, which would otherwise count towards the total
    // awaited below.
    rig.sim.clearRecords();
    rig.form->ui().AutoRepeat->setChecked(true);
    rig.form->ui().MasterTxBtn->pressInCode();
    // A cycle is two commands, /D and /T. For 1000 cycles this waits for 2004 commands, thus 1002
    // starts and 1001 periods, one more than periodsOf() takes. The time limit is 100 ms a cycle;
    // after a time-out the figures come from the periods seen so far.
    runUntil(*rig.form, [&] { return rig.sim.commandCount() >= 2 * (cycles + 2); }, int(cycles) * 100);
    rig.form->ui().AutoRepeat->setChecked(false);
    return periodsOf(starts(rig.sim, "/D"), cycles);
}

// The ideal host, for comparison: no window, the same commands over the same
// kind of pseudo-terminal to the same simulator, and an exact absolute sleep
// of 25 ms from the moment the answer's line was complete.
Stats limitLoop(bool paced, size_t cycles)
{
    PtySimulator sim;
    sim.setBusEvents(0);
    sim.setPacing(paced);
    const int fd = ::open(QFile::encodeName(sim.devicePath()).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return {};
    // Raw mode matters here: in the usual line mode the terminal would turn an incoming CR into a
    // newline, and awaitLine() would never see the CR it looks for.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B19200);
    // Has to follow cfmakeraw(), which clears IXON.
    t.c_iflag |= IXON | IXOFF;
    ::tcsetattr(fd, TCSANOW, &t);
    auto send = [fd](const char *text) { return ::write(fd, text, std::strlen(text)) > 0; };
    // Collects bytes until their tail is the wanted line, since one answer may arrive in several
    // reads and other lines may precede it. The 2 seconds apply to each wait for more bytes, not
    // to the whole line.
    auto awaitLine = [fd](const QByteArray &line) {
        QByteArray got;
        while (!got.endsWith(line)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            got.append(buf, int(n));
        }
        return true;
    };
    for (int i = 0; i < 3; ++i)
        send("\x12");
    QThread::msleep(20);
    // The chain stops at the first step that fails; the loop below is then skipped and the result
    // is all zeros.
    bool ok = send("/I6E\r") && send("/O\r") && awaitLine("/OCC\r");
    sim.clearRecords();
    for (size_t i = 0; ok && i < cycles + 2; ++i) {
        ok = send("/D4E\r") && send("/T~00~01~02\r") && awaitLine("/MTC\r");
        // Read straight after the answer's last byte, so the 25 ms count from the answer and not
        // from the cycle's start.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        now.tv_nsec += 25'000'000;
        // clock_nanosleep() rejects a nanosecond part of a full second or more and would return
        // without sleeping. 990,000,000 + 25,000,000 therefore becomes 15,000,000 with one second
        // carried.
        if (now.tv_nsec >= 1'000'000'000) {
            now.tv_nsec -= 1'000'000'000;
            ++now.tv_sec;
        }
        // Sleeping until a point in time, not for a duration, keeps the time spent since the clock
        // was read out of the pause.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &now, nullptr);
    }
    ::close(fd);
    return periodsOf(starts(sim, "/D"), cycles);
}

// The pause between the last reset byte of an open and the own address after
// it, as the simulator reads them (its own wake-up for the address included).
Stats resetPause(size_t samples)
{
    // One window is opened and closed again for each sample, so the pause is measured over
    // repeated opens in the same process.
    Rig rig;
    std::vector<double> pauses;
    for (size_t i = 0; i < samples; ++i) {
        rig.sim.clearRecords();
        if (!rig.open())
            break;
        const auto commands = rig.sim.commands();
        // Entries 0 to 2 are the three reset bytes and entry 3 is the own address. An open that
        // recorded fewer gives no sample.
        if (commands.size() >= 4)
            pauses.push_back((commands[3].firstByteNs - commands[2].lastByteNs) / 1e6);
        rig.form->ui().CloseBtn->pressInCode();
        // The port closes once the adapter's confirmation is handled; nothing
        // on the status line marks that moment, so look every millisecond.
        runEventLoopUntil([&] { return !rig.form->model().link().isOpen(); }, 3000, 1);
    }
    return statsOf(pauses);
}

// Retry after a busy adapter: from the start of the refused cycle's first
// command to the start of the retried one's, less the cycle's own round trip.
Stats retryWait(const char *refusal, size_t samples)
{
    Rig rig;
    if (!rig.open())
        return {};
    // With 20 samples 21 refusals are queued, one for each of the 21 cycles awaited below; the
    // last cycle serves only to end the twentieth wait.
    rig.sim.configure([&](AdapterModel &m) {
        for (size_t i = 0; i < samples + 1; ++i)
            m.scriptedAnswers.push_back(refusal);
    });
    rig.sim.clearRecords();
    rig.form->ui().AutoRepeat->setChecked(true);
    rig.form->ui().MasterTxBtn->pressInCode();
    // Allows 600 ms a cycle with one cycle to spare: 13.2 seconds for 20 samples.
    runUntil(*rig.form, [&] { return rig.sim.commandCount() >= 2 * (samples + 1); }, int(samples + 2) * 600);
    rig.form->ui().AutoRepeat->setChecked(false);
    std::vector<double> waits;
    const auto commands = rig.sim.commands();
    // Commands come in pairs, so i - 2 is the second command of one cycle and i - 1 the first of
    // the next. The first wait runs from the end of command 1 to the start of command 2, the next
    // from the end of command 3 to the start of command 4.
    for (size_t i = 3; i < commands.size() && waits.size() < samples; i += 2)
        waits.push_back((commands[i - 1].firstByteNs - commands[i - 2].lastByteNs) / 1e6);
    return statsOf(waits);
}

// In milliseconds. The two can rest on different numbers of samples, because a sample without a
// repaint counts for the text alone.
struct Latency
{
    Stats toText, toPaint;
};

// From the simulator's write of an answer's last byte to the status line holding it, and to its repaint.
Latency answerToScreen(int samples)
{
    Rig rig;
    if (!rig.open())
        return {};
    // Makes the simulator keep the times of its own writes, from which both latencies are counted.
    rig.sim.recordSent(true);
    int64_t textAt = 0, paintAt = 0;
    // Each change overwrites the time, so what remains is the latest change of the sample.
    QObject::connect(rig.form->ui().StatusBox, &QLineEdit::textChanged, [&] { textAt = PtySimulator::nowNs(); });
    struct PaintSpy : QObject
    {
        int64_t *at;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // Keeps the first repaint since the time was last set to 0; later ones, such as a
            // caret blinking, do not move it.
            if (e->type() == QEvent::Paint && *at == 0)
                *at = PtySimulator::nowNs();
            // False passes the event on; otherwise the box would not be painted at all.
            return false;
        }
    } spy;
    spy.at = &paintAt;
    rig.form->ui().StatusBox->installEventFilter(&spy);

    std::vector<double> text, paint;
    for (int i = 0; i < samples; ++i) {
        rig.sim.clearRecords();
        textAt = paintAt = 0;
        // The data byte changes from sample to sample, because textChanged is not emitted when the
        // text stays the same. For i = 300 the remainder is 44, which gives "/SRC~2C" and a CR.
        const QByteArray line = "/SRC~" + QByteArray::number(i % 256, 16).rightJustified(2, '0').toUpper() + '\r';
        rig.sim.send(line);
        // Positions 4 to 6 of the line are the data with its tilde, "~2C" in that example.
        const QString expected = QStringLiteral("/SRC Slave Rx Data = ") + QString::fromLatin1(line.mid(4, 3));
        runUntil(*rig.form, [&] { return rig.form->ui().StatusBox->text() == expected; }, 2000);
        // A repaint follows the text change in a later turn of the event loop, so the loop runs 3
        // ms more before the times are read.
        QEventLoop settle;
        QTimer::singleShot(3, &settle, &QEventLoop::quit);
        settle.exec();
        const auto sent = rig.sim.sentChunks();
        // Drops a sample whose text never changed; its time is still 0 and would give a large
        // negative latency.
        if (sent.empty() || textAt == 0)
            continue;
        text.push_back((textAt - sent.back().atNs) / 1e6);
        if (paintAt != 0)
            paint.push_back((paintAt - sent.back().atNs) / 1e6);
    }
    return {statsOf(text), statsOf(paint)};
}

// A burst of lines from the adapter, all through the receiver and dispatch.
double burstSeconds(int lines)
{
    Rig rig;
    if (!rig.open())
        return -1;
    QByteArray burst;
    // "/SRC~01~02" with its CR is 11 bytes, and the last line is shorter, so the buffer does not
    // grow while it is filled.
    burst.reserve(lines * 11);
    for (int i = 0; i < lines - 1; ++i)
        burst += "/SRC~01~02\r";
    // A last line unlike the others marks the end: once its text is on the status line, the lines
    // before it have been handled. The identical ones could not be told apart there.
    burst += "/GRC~FF\r";
    QElapsedTimer clock;
    // Started before the send, so the time the simulator takes to write the burst is included. A
    // result of -1 stands for a failed open or a time-out.
    clock.start();
    rig.sim.send(burst);
    const QString last = QStringLiteral("/GRC Gen. Call Slave Rx Data = ~FF");
    if (!runUntil(*rig.form, [&] { return rig.form->ui().StatusBox->text() == last; }, 120000))
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Sums the voluntary and involuntary context switches the kernel counts for the calling thread;
// other threads of the process are left out. Gives -1 where the status file cannot be opened. Two
// readings are subtracted to get the switches between them.
long threadSwitches()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    long total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.split(':').value(1).trimmed().toLong();
    }
    return total;
}

// In a child of its own: start-up to first paint, then a few cycles, 10 s idle with the link open.
int child(int64_t launchedNs)
{
    struct FirstPaint : QObject
    {
        int64_t at = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && at == 0)
                at = PtySimulator::nowNs();
            return false;
        }
    } firstPaint;

    Rig rig;
    rig.form->installEventFilter(&firstPaint);
    {
        QEventLoop loop;
        // Lives only in this block. Left running, it would wake the thread every millisecond and
        // spoil the idle figures below.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (firstPaint.at) loop.quit(); });
        poll.start(1);
        // Ends the wait after 5 seconds if the window is never painted.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The parent took its time just before starting this process, so the figure includes process
    // creation and library loading as well as building the window.
    const double startupMs = (firstPaint.at - launchedNs) / 1e6;

    rig.open();
    rig.form->ui().AutoRepeat->setChecked(true);
    rig.form->ui().MasterTxBtn->pressInCode();
    // 400 commands are 200 cycles, enough to have exercised the link before memory and idling are
    // measured.
    runUntil(*rig.form, [&] { return rig.sim.commandCount() >= 400; }, 20000);
    rig.form->ui().AutoRepeat->setChecked(false);
    // The last cycle is still under way when auto-repeat is switched off. Waiting for the button
    // keeps its end out of the idle figures.
    runUntil(*rig.form, [&] { return rig.form->ui().MasterTxBtn->isEnabled(); }, 2000);

    // Idle twice: focus on a button, then in a text box, whose caret blinks.
    struct Idle { long wakeups; double cpuMs; };
    auto idleFor10s = [&](QWidget *focus) {
        focus->setFocus();
        // Handles what the change of focus has queued, such as repaints, before the counters are
        // read.
        QCoreApplication::processEvents();
        const long switchesBefore = threadSwitches();
        const double cpuBefore = cpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(10000, &idle, &QEventLoop::quit);
        idle.exec();
        // The one wake-up that ends the period is the bench's own timer.
        return Idle{threadSwitches() - switchesBefore - 1, (cpuSeconds() - cpuBefore) * 1000};
    };
    const Idle onButton = idleFor10s(rig.form->ui().MasterTxBtn);
    const Idle inTextBox = idleFor10s(rig.form->ui().MTxTextBox);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // One line of six fields, separated by single spaces, which main() splits and picks by
    // position. Within each idle pair the CPU time comes before the wake-ups. A change here needs
    // the same change there.
    std::printf("%.1f %ld %.2f %ld %.2f %ld\n", startupMs, long(u.ru_maxrss), onButton.cpuMs, onButton.wakeups,
                inTextBox.cpuMs, inTextBox.wakeups);
    return 0;
}

} // namespace

// In a child of its own, under the platform and accessibility it was given:
// the console's auto-repeat periods, instant and paced.
int periodsChild(size_t cycles)
{
    // The first question starts the bridge; it connects to the accessibility
    // bus once the event loop runs.
    QAccessible::isActive();
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const bool bridged = QAccessible::isActive();
    const Stats instant = autoRepeatPeriod(false, cycles);
    const Stats paced = autoRepeatPeriod(true, cycles);
    // Eight fields that main() reads by position: the bridge flag, the platform, then median, p99
    // and maximum for the instant and for the paced adapter.
    std::printf("%d %s %.3f %.3f %.3f %.3f %.3f %.3f\n", bridged ? 1 : 0,
                qPrintable(QGuiApplication::platformName()), instant.median, instant.p99, instant.max, paced.median,
                paced.p99, paced.max);
    return 0;
}

// The program has three roles. With --periods or --child it measures one thing in a fresh process
// and prints bare figures; otherwise it starts those children, takes the remaining measurements
// itself and prints the table.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--periods") == 0) {
        QApplication app(argc, argv);
        return periodsChild(size_t(QByteArray(argv[2]).toInt()));
    }
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        const int64_t launched = QByteArray(argv[2]).toLongLong();
        QApplication app(argc, argv);
        return child(launched);
    }

    QApplication app(argc, argv);
    const size_t cycles = argc > 1 ? size_t(QByteArray(argv[1]).toInt()) : 1000;

    std::printf("quarvzt-console benchmark: Qt %s, platform %s, %d cores\n\n", qVersion(),
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());

    QProcess proc;
    // Passes the child's errors straight through and leaves its standard output to be read here.
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int64_t launched = PtySimulator::nowNs();
    proc.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::number(launched)});
    // The child's own limits add up to about 50 seconds: 5 for the first paint, 3 for the open, 20
    // for the cycles, 2 for the last one and 20 idle.
    proc.waitForFinished(60000);
    // Empty output splits into a single empty field, so the count of six checked further down also
    // detects a child that printed nothing.
    const QList<QByteArray> childFigures = proc.readAllStandardOutput().trimmed().split(' ');

    // With the accessibility bridge of a desktop session, where there is one.
    QList<QByteArray> bridged;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        QProcess periods;
        periods.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for this child alone: the parent may itself be running on the offscreen platform.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        periods.setProcessEnvironment(env);
        periods.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--periods"), QString::number(cycles)});
        // 200 ms a cycle covers both of the child's runs at their limit of 100 ms a cycle, and 30
        // seconds remain for the rest: 230 seconds for 1000 cycles.
        periods.waitForFinished(int(cycles) * 200 + 30000);
        bridged = periods.readAllStandardOutput().trimmed().split(' ');
    }

    // The measurements run one after another, so they do not compete for the processor, and each
    // limit loop sits next to the window run it is compared with.
    const Stats limit = limitLoop(false, cycles);
    const Stats instant = autoRepeatPeriod(false, cycles);
    const Stats limitPaced = limitLoop(true, cycles);
    const Stats paced = autoRepeatPeriod(true, cycles);
    const Stats retry81 = retryWait("/I81", 20);
    const Stats retry83 = retryWait("/I83", 20);
    const Stats reset = resetPause(50);
    const Latency latency = answerToScreen(500);
    const double burst10k = burstSeconds(10000);
    const double burst100k = burstSeconds(100000);

    // The bytes of one master transmit cycle: "/D4E" CR, "/T~00~01~02" CR, "/MTC" CR.
    const double wireMs = 22 * PtySimulator::kByteTimeNs / 1e6;
    // 5 + 12 + 5 bytes on the wire plus the 25 ms pause; a paced cycle cannot be shorter than
    // this.
    const double pacedFloor = 25.0 + wireMs;

    auto row = [](const char *figure, const QString &result, const char *target) {
        std::printf("%-42s %-58s %s\n", figure, qPrintable(result), target);
    };
    auto ms3 = [](const Stats &s, int decimals) {
        return QStringLiteral("median %1  p99 %2  max %3 ms")
                .arg(s.median, 0, 'f', decimals).arg(s.p99, 0, 'f', decimals).arg(s.max, 0, 'f', decimals);
    };
    row("figure", QStringLiteral("result"), "target");
    row("limit loop, instant adapter", ms3(limit, 2), "");
    // The plus sign is written by hand, as a negative difference brings its own minus.
    row("auto-repeat period, instant adapter", ms3(instant, 2)
                + QStringLiteral(" (x%1 median, p99 %2%3 ms)").arg(instant.median / limit.median, 0, 'f', 4)
                          .arg(instant.p99 >= limit.p99 ? "+" : "").arg(instant.p99 - limit.p99, 0, 'f', 2),
        "median <= 1.01 x limit, p99 <= limit + 1 ms");
    row("limit loop, 19200 baud", ms3(limitPaced, 2) + QStringLiteral(" (+%1 % of floor)").arg((limitPaced.median / pacedFloor - 1) * 100, 0, 'f', 2), "");
    row("auto-repeat period, 19200 baud", ms3(paced, 2) + QStringLiteral(" (floor %1, +%2 %, x%3 limit)").arg(pacedFloor, 0, 'f', 2)
                .arg((paced.median / pacedFloor - 1) * 100, 0, 'f', 2).arg(paced.median / limitPaced.median, 0, 'f', 4), "median within 1.5 % of floor");
    if (bridged.size() == 8) {
        const Stats i{bridged[2].toDouble(), bridged[3].toDouble(), bridged[4].toDouble()};
        const Stats p{bridged[5].toDouble(), bridged[6].toDouble(), bridged[7].toDouble()};
        const QString how = QStringLiteral("%1, accessibility %2").arg(QString::fromLatin1(bridged[1]), bridged[0] == "1" ? "on" : "off");
        std::printf("%s:\n", qPrintable(how));
        row("  auto-repeat period, instant adapter", ms3(i, 2)
                    + QStringLiteral(" (x%1 median, p99 %2%3 ms)").arg(i.median / limit.median, 0, 'f', 4)
                              .arg(i.p99 >= limit.p99 ? "+" : "").arg(i.p99 - limit.p99, 0, 'f', 2), "");
        row("  auto-repeat period, 19200 baud", ms3(p, 2) + QStringLiteral(" (+%1 % of floor)").arg((p.median / pacedFloor - 1) * 100, 0, 'f', 2), "");
    } else {
        std::printf("(no desktop session: the period with the accessibility bridge was not measured)\n");
    }
    row("retry after /I81", ms3(retry81, 2), "median <= 501 ms");
    row("retry after /I83", ms3(retry83, 2), "median <= 501 ms");
    row("reset pause on the wire", ms3(reset, 3), "20-22 ms");
    row("answer to status line text", ms3(latency.toText, 3), "< 2 ms");
    row("answer to status line repaint", ms3(latency.toPaint, 3), "< 2 ms");
    row("burst of 10,000 lines", QStringLiteral("%1 s (%2 us a line)").arg(burst10k, 0, 'f', 3).arg(burst10k * 1e6 / 10000, 0, 'f', 1), "");
    // The time per line makes the two bursts comparable: about the same figure in both rows means
    // that the cost grows linearly.
    row("burst of 100,000 lines", QStringLiteral("%1 s (%2 us a line)").arg(burst100k, 0, 'f', 3).arg(burst100k * 1e6 / 100000, 0, 'f', 1), "< 5 s, linear");
    if (childFigures.size() == 6) {
        row("start-up to first paint", QStringLiteral("%1 ms").arg(QString::fromLatin1(childFigures[0])), "< 300 ms");
        // The child reports the peak in kilobytes, the unit Linux uses for it: 40960 prints as
        // 40.0 MB.
        row("peak resident memory", QStringLiteral("%1 MB").arg(childFigures[1].toLong() / 1024.0, 0, 'f', 1), "< 40 MB");
        row("idle 10 s, link open, focus on a button", QStringLiteral("%1 wake-ups, %2 ms CPU").arg(QString::fromLatin1(childFigures[3]), QString::fromLatin1(childFigures[2])), "no wake-ups");
        row("idle 10 s, link open, caret in a text box", QStringLiteral("%1 wake-ups, %2 ms CPU (the caret blinks)").arg(QString::fromLatin1(childFigures[5]), QString::fromLatin1(childFigures[4])), "");
    } else {
        std::printf("start-up, memory and idle figures: the child run failed\n");
    }
    return 0;
}
