// A port closed by one of our programs opens again for the same ordinary user,
// however it was closed: the tty's exclusive mode goes with the port.
#include "DemoPorts.h"
#include "PtySimulator.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/SystemCommControl.h"
#include "support/AsUser.h"
#include "support/RecordingPresenter.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// quarvzt-sim as a program of its own, its pseudo-terminal set up as the
// system sets up a serial port.
class SimProgram
{
public:
    SimProgram() { m_process.start(QStringLiteral(QUARVZT_SIM_PROGRAM), QStringList{}); }
    ~SimProgram()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // Waits for the line that names the device; false when none came.
    bool start()
    {
        // The && keeps a simulator that never started from being waited on for output. qWaitFor
        // runs the event loop between its checks, so each readSaid() finds what the process has
        // printed since, for up to 10 s.
        if (!m_process.waitForStarted(5000) || !QTest::qWaitFor([&] { return readSaid().contains('\n'); }, 10000))
            return false;
        const QByteArray first = m_said.left(m_said.indexOf('\n'));
        const qsizetype on = first.indexOf(" on ");
        if (on < 0)
            return false;
        // Skips the four characters of " on " and takes the first word after it: from "... on
        // /dev/pts/5 (ready)" it keeps "/dev/pts/5".
        m_device = QString::fromLocal8Bit(first.mid(on + 4).trimmed().split(' ').value(0));
        return AsUser::prepareDevice(m_device);
    }
    QString device() const { return m_device; }
    // Whether the simulator has received line ("/O<CR>") count times by timeoutMs.
    bool received(const QByteArray &line, int count, int timeoutMs = 10000)
    {
        // m_said is never cleared, so the count covers the whole life of the simulator: a caller
        // that expects a third close asks for 3, not for one more.
        return QTest::qWaitFor([&] { return readSaid().count("<- " + line + '\n') >= count; }, timeoutMs);
    }
    QByteArray said() { return readSaid(); }

private:
    const QByteArray &readSaid()
    {
        // Reading drains the process's buffer, so the text is gathered here; otherwise start()
        // would swallow lines that received() looks for later.
        m_said += m_process.readAllStandardOutput();
        return m_said;
    }

    QProcess m_process;
    QString m_device;
    QByteArray m_said;
};

struct Run
{
    // Stays -1 when the tool had to be killed or crashed, so it can't be taken for a normal exit
    // code.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QStringList toolCommand(const QStringList &arguments)
{
    // Static, so that the directory lasts until the test program ends. A local one would be
    // deleted on return, before the caller has started the command.
    static const QTemporaryDir copies;
    return AsUser::command(AsUser::reachable(copies, QFileInfo(QStringLiteral(QUARVZT_I2C)).absoluteFilePath()), arguments);
}

Run runTool(const QStringList &arguments)
{
    const QStringList command = toolCommand(arguments);
    QProcess tool;
    // Any user can enter the root directory, which can't be said of the directory the test itself
    // was started in.
    tool.setWorkingDirectory(QStringLiteral("/"));
    tool.start(command.first(), command.mid(1));
    Run run;
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        run.err = "did not end within 30 s";
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

} // namespace

class TestReopen : public QObject
{
    Q_OBJECT

private slots:
    void toolOpensThreeTimesInARow();
    void toolEndedBySignalLeavesThePortFree_data();
    void toolEndedBySignalLeavesThePortFree();
    void consoleOpensAgain_data();
    void consoleOpensAgain();
};

void TestReopen::toolOpensThreeTimesInARow()
{
    SimProgram sim;
    QVERIFY2(sim.start(), sim.said().constData());
    QByteArray first;
    for (int run = 1; run <= 3; ++run) {
        const Run got = runTool({"--port", sim.device(), "get", "0x27"});
        QVERIFY2(got.code == 0, qPrintable(QStringLiteral("run %1 ended with %2: %3").arg(run).arg(got.code).arg(QString::fromLocal8Bit(got.err))));
        QVERIFY2(got.out.startsWith("0x"), got.out.constData());
        // The first run sets the reference; runs 2 and 3 must print exactly the same, so an open
        // that works but reads something else fails too.
        if (run == 1)
            first = got.out;
        QCOMPARE(got.out, first);
    }
    // One close command for each run: a tool that printed its value and left without closing the
    // link would fail here.
    QVERIFY(sim.received("/C<CR>", 3));
}

void TestReopen::toolEndedBySignalLeavesThePortFree_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("the terminal closed (SIGHUP)") << SIGHUP;
}

void TestReopen::toolEndedBySignalLeavesThePortFree()
{
    QFETCH(int, signal);
    SimProgram sim;
    QVERIFY2(sim.start(), sim.said().constData());
    const QStringList command = toolCommand({"--port", sim.device(), "monitor", "--duration", "60"});
    QProcess monitor;
    monitor.setWorkingDirectory(QStringLiteral("/"));
    monitor.start(command.first(), command.mid(1));
    QVERIFY(monitor.waitForStarted(5000));
    // The link is open once the adapter has had the open command.
    QVERIFY2(sim.received("/O<CR>", 1), sim.said().constData());
    // A result of 0 also shows that the process was still there to be signalled, so the monitor
    // had not ended by itself before.
    QCOMPARE(::kill(pid_t(monitor.processId()), signal), 0);
    QVERIFY2(monitor.waitForFinished(10000), "the monitor did not end on the signal");

    const Run next = runTool({"--port", sim.device(), "get", "0x27"});
    QVERIFY2(next.code == 0, next.err.constData());
}

void TestReopen::consoleOpensAgain_data()
{
    QTest::addColumn<bool>("timedOut"); // an operation timed out before Close
    QTest::newRow("Open, Close, Open") << false;
    QTest::newRow("time-out, Close, Open") << true;
}

// The demo's console on its simulator, as the user who started it.
void TestReopen::consoleOpensAgain()
{
    QFETCH(bool, timedOut);
    PtySimulator sim;
    const QString device = sim.devicePath();
    QVERIFY(AsUser::prepareDevice(device));
    Quarvzt::ConsoleTiming shortWatchdog; // what is tested is what follows the time-out, not its 5000 ms
    shortWatchdog.watchDogMs = 300;
    auto box = std::make_unique<RecordingPresenter>();
    // The form takes over the presenter below; this plain pointer is for reading its messages and
    // must not be used after the form is gone.
    RecordingPresenter *messages = box.get();
    Form1 form(std::make_unique<SystemCommControl>(demoLocator(device, QStringLiteral("simulated Quarv/ZT (%1)").arg(device))),
               std::move(box), nullptr, shortWatchdog);
    form.show();
    const auto status = [&] { return form.ui().StatusBox->text(); };
    const auto open = [&] {
        QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
        return QTest::qWaitFor([&] { return status() == QLatin1String("<</OCC Quarv/ZT Link Open>>"); }, 3000);
    };

    // Declared after the simulator and the form, so it is destroyed before them. Both opens below
    // happen inside this scope, while the device was prepared before it.
    const AsUser::Scope user;
    QVERIFY(user.ok());
    QVERIFY2(open(), qPrintable(messages->messages.join(QLatin1Char('|')) + status()));
    if (timedOut) {
        sim.configure([](AdapterModel &m) { m.silent = true; });
        QTest::mouseClick(form.ui().MasterRxBtn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(messages->messages,
                                  QStringList{QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ...")}, 3000);
        // Cleared so that the check at the end sees only messages that came after the expected
        // time-out.
        messages->messages.clear();
        // The adapter has to answer again before Close is clicked, as the closed status is awaited
        // next.
        sim.configure([](AdapterModel &m) { m.silent = false; });
    }
    QTest::mouseClick(form.ui().CloseBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("<</CCC Quarv/ZT Link Closed>>"), 3000);
    // The status text and the link's own state are awaited separately, so the second open starts
    // from a port that is really closed.
    QTRY_VERIFY_WITH_TIMEOUT(!form.model().link().isOpen(), 3000);
    QVERIFY2(open(), qPrintable(messages->messages.join(QLatin1Char('|')) + status()));
    QVERIFY(messages->messages.isEmpty());
}

QTEST_MAIN(TestReopen)
#include "tst_reopen.moc"
