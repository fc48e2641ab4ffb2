// The system console's port is not opened by number: quarvzt-i2c, its serve
// and the console window refuse it before anything is sent, and say which
// port it is and how to name another; named by its device it is taken. Each
// run has a namespace of its own in which the simulator's pseudo-terminal is
// /dev/ttyS0 and the kernel's console.
#include "PtySimulator.h"
#include "console/Form1.h"
#include "platform/SerialPortMap.h"
#include "platform/SystemCommControl.h"
#include "support/ConsoleFixture.h"
#include "support/ConsoleNamespace.h"
#include "support/RecordingPresenter.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Set only for the program that windowOpenRefusesTheConsole starts in the namespace. initTestCase
// and both window tests read it to tell which half they run in, so the inner run neither sets up a
// namespace of its own nor starts itself once more.
const char *const kInside = "QUARVZT_TEST_INSIDE_CONSOLE_NAMESPACE";

// What came of one program. Negative exit codes are the helper's own: -1 as initialised, -2 not
// finished in 30 seconds, -3 ended other than by a normal exit. No expected code (0, 2 or 6) can
// be mistaken for them.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// command in the namespace, device at /dev/ttyS0, with environment added to
// the test's own (less QUARVZT_PORT).
Run runInside(const ConsoleNamespace &ns, const QString &device, const QStringList &command,
              const QStringList &environment = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Whoever runs the tests may have the variable set; left in, it would decide the rows that
    // rely on the default port.
    env.remove(QStringLiteral("QUARVZT_PORT"));
    // Split at the first equals sign only: the second section runs to the end, so "A=b=c" sets A
    // to "b=c".
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    ns.start(p, device, command);
    // After the kill a second, short wait lets the process be collected before p is destroyed;
    // whatever it wrote until then is still returned, for the failure message.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        return {-2, p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -3 instead of
    // a number that could pass for success.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, p.readAllStandardOutput(), p.readAllStandardError()};
}

// Latin-1 turns each byte into one character, so control characters such as the closing \r stay in
// the text and count in the comparisons.
QStringList texts(const std::vector<PtySimulator::Command> &commands)
{
    QStringList t;
    for (const auto &c : commands)
        t << QString::fromLatin1(c.text);
    return t;
}

} // namespace

// initTestCase records once what a plain get sends; the later tests compare a fresh simulator's
// commands with that record, both to show that a run took the port and to show that a refused run
// sent nothing. The device number test needs no namespace, as it builds its directories itself.
// The window test has two halves, the outer starting this same program again for the inner.
class TestSystemConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void consoleKnownByItsDeviceNumber_data();
    void consoleKnownByItsDeviceNumber();
    void toolTakesTheConsoleOnlyByItsDevice_data();
    void toolTakesTheConsoleOnlyByItsDevice();
    void windowOpenRefusesTheConsole();
    void windowInsideTheNamespace();

private:
    // What one get 0x27 on /dev/ttyS0 sends, on a simulator of its own.
    QStringList takenAlone();
    // Nothing reached sim before now: a get on /dev/ttyS0 after it finds the
    // simulator as fresh as one of its own.
    void nothingSentBefore(PtySimulator &sim);

    ConsoleNamespace m_ns;
    // Why no namespace can be had here, as the tests' skip message; empty when there is one, and
    // also in the inner run, where it is never set.
    QString m_unavailable;
    // The commands of one get 0x27 on a fresh simulator, the measure for every later run.
    QStringList m_takenAlone;
};

void TestSystemConsole::initTestCase()
{
    if (qEnvironmentVariableIsSet(kInside))
        return;
    m_unavailable = m_ns.unavailable();
    // A plain return, not a skip: QSKIP in initTestCase would skip every test, also
    // consoleKnownByItsDeviceNumber, which can run without the namespace.
    if (!m_unavailable.isEmpty())
        return;
    PtySimulator sim;
    sim.releaseDevice();
    const Run r = runInside(m_ns, sim.devicePath(), {QStringLiteral(QUARVZT_I2C), "--port", "/dev/ttyS0", "get", "0x27"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    m_takenAlone = texts(sim.commands());
    // Guards the record itself: were it empty, comparing later runs with it would prove nothing.
    QVERIFY2(m_takenAlone.contains(QStringLiteral("/O\r")), qPrintable(m_takenAlone.join(QLatin1Char('|'))));
}

// A /dev and /sys/class/tty of the test's own, the ports links to the
// machine's /dev/null and /dev/zero (character devices anyone may name): the
// console is the port whose device number the kernel's console has, under
// whatever name.
void TestSystemConsole::consoleKnownByItsDeviceNumber_data()
{
    QTest::addColumn<QString>("active");   // console/active; empty: no such file
    QTest::addColumn<QString>("node");     // the console's name in /dev: "port" a link to ttyS0, "same" or "other" a
                                           // device as ttyS0's or another; empty: none
    QTest::addColumn<QString>("sysfsDev"); // the number sysfs gives for the console's name: "same", "other" or none
    QTest::addColumn<bool>("refused");

    QTest::newRow("the kernel's name") << "tty0 ttyS0" << QString() << QString() << true;
    QTest::newRow("a link to the port's node") << "serial0" << "port" << QString() << true;
    QTest::newRow("another node of the same device") << "ttyAMA0" << "same" << QString() << true;
    // The console has no node in this /dev, so only the number in its sysfs file can tie it to
    // ttyS0.
    QTest::newRow("the number sysfs gives") << "ttyS9" << QString() << "same" << true;
    QTest::newRow("another device") << "ttyS9" << "other" << "other" << false;
    QTest::newRow("no console named") << "" << QString() << QString() << false;
}

void TestSystemConsole::consoleKnownByItsDeviceNumber()
{
    QFETCH(QString, active);
    QFETCH(QString, node);
    QFETCH(QString, sysfsDev);
    QFETCH(bool, refused);

    // stat() follows links, and st_rdev is the number of the device a node stands for. On Linux
    // /dev/null is 1:3 and /dev/zero 1:5, so "same" and "other" differ in the minor number alone.
    struct stat same {}, other {};
    if (::stat("/dev/null", &same) != 0 || !S_ISCHR(same.st_mode) || ::stat("/dev/zero", &other) != 0
        || !S_ISCHR(other.st_mode))
        QSKIP("no /dev/null and /dev/zero to link to");
    const auto target = [&](const QString &which) { return which == QLatin1String("same") ? "/dev/null" : "/dev/zero"; };
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    const QString dev = root.filePath(QStringLiteral("dev"));
    const QString sys = root.filePath(QStringLiteral("sys"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dev + QStringLiteral("/ttyS0")));
    // The last name listed is the one the row is about: "tty0 ttyS0" gives ttyS0. An empty list
    // gives an empty name, which goes unused because that row has neither node nor sysfs number.
    const QString name = active.section(QLatin1Char(' '), -1);
    if (node == QLatin1String("port"))
        QVERIFY(QFile::link(dev + QStringLiteral("/ttyS0"), dev + QLatin1Char('/') + name));
    else if (!node.isEmpty())
        QVERIFY(QFile::link(QLatin1String(target(node)), dev + QLatin1Char('/') + name));
    // Makes the parent directories first, since nothing else creates sys or the directories below
    // it; true only if the whole text was taken.
    const auto write = [](const QString &path, const QString &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toLatin1()) == text.size();
    };
    QVERIFY(write(sys + QStringLiteral("/ttyS0/type"), QStringLiteral("4\n")));
    if (!sysfsDev.isEmpty()) {
        // Written as the kernel writes it, major:minor and a newline: "1:3" for "same", which is
        // what ttyS0's link leads to.
        const dev_t number = sysfsDev == QLatin1String("same") ? same.st_rdev : other.st_rdev;
        QVERIFY(write(sys + QLatin1Char('/') + name + QStringLiteral("/dev"),
                      QStringLiteral("%1:%2\n").arg(major(number)).arg(minor(number))));
    }
    if (!active.isEmpty())
        QVERIFY(write(sys + QStringLiteral("/console/active"), active + QLatin1Char('\n')));

    const SerialPortMap map(dev, sys);
    QCOMPARE(map.isSystemConsole(dev + QStringLiteral("/ttyS0")), refused);
    QCOMPARE(map.entries().value(0).systemConsole, refused);
    const PortLookup one = map.locate(1);
    if (!refused) {
        QCOMPARE(one.device, dev + QStringLiteral("/ttyS0"));
        QCOMPARE(one.errorNumber, 0);
        return;
    }
    QVERIFY(one.device.isEmpty());
    QCOMPARE(one.errorNumber, EPERM);
    // The single arg() fills both places marked %1, so the message has to name the device in its
    // reason and again in the list of ports.
    QCOMPARE(one.error, QStringLiteral("Comm Port 1 is %1/ttyS0, the system console: it is not opened, so that nothing meant "
                                       "for the adapter goes to the console. Ports present: 1 = %1/ttyS0 (the system "
                                       "console). Enter the adapter's port in Comm Port.")
                                .arg(dev));
    // The face's own advice in place of the window's.
    const PortLookup advised = map.locate(1, [](int number, const QString &device) {
        return QStringLiteral(" (%1 at %2)").arg(number).arg(device);
    });
    // The advice follows straight on the reason, so the list of ports has given way to it as well
    // as the window's closing sentence.
    QVERIFY2(advised.error.endsWith(QStringLiteral("goes to the console. (1 at %1/ttyS0)").arg(dev)), qPrintable(advised.error));
    // lookup() itself refuses nothing: the refusal is locate()'s.
    QCOMPARE(map.lookup(1).device, dev + QStringLiteral("/ttyS0"));
}

// Relies on the simulator keeping its commands from the start: anything an earlier run had sent
// would stand before the get's own and make the lists differ. A failed check returns from this
// helper only, though the test is still marked failed, so callers use it as their last step.
void TestSystemConsole::nothingSentBefore(PtySimulator &sim)
{
    const Run r = runInside(m_ns, sim.devicePath(), {QStringLiteral(QUARVZT_I2C), "--port", "/dev/ttyS0", "get", "0x27"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(texts(sim.commands()), m_takenAlone);
}

void TestSystemConsole::toolTakesTheConsoleOnlyByItsDevice_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said"); // each on the standard error

    // Every part must appear: which port it is, how to list the ports, and the two ways to name
    // another.
    const QStringList refused{"quarvzt-i2c: Comm Port 1 is /dev/ttyS0, the system console: it is not opened",
                              "quarvzt-i2c ports lists the ports", "--port or QUARVZT_PORT", "--port /dev/ttyS0"};
    QTest::newRow("default port refused") << QStringList() << QStringList{"get", "0x27"} << 6 << refused;
    QTest::newRow("--port 1 refused") << QStringList() << QStringList{"--port", "1", "get", "0x27"} << 6 << refused;
    QTest::newRow("QUARVZT_PORT=1 refused")
            << QStringList{"QUARVZT_PORT=1"} << QStringList{"get", "0x27"} << 6
            << QStringList{"quarvzt-i2c: QUARVZT_PORT=1: Comm Port 1 is /dev/ttyS0, the system console: it is not opened"}
                    + refused.mid(1);
    QTest::newRow("serve refused before a bus is made") << QStringList() << QStringList{"serve"} << 6 << refused;
    QTest::newRow("--port /dev/ttyS0 taken") << QStringList() << QStringList{"--port", "/dev/ttyS0", "get", "0x27"} << 0
                                             << QStringList();
    QTest::newRow("QUARVZT_PORT=/dev/ttyS0 taken") << QStringList{"QUARVZT_PORT=/dev/ttyS0"} << QStringList{"get", "0x27"}
                                                   << 0 << QStringList();
    // The variable alone would end in the refusal with exit code 6; exit code 0 shows that the
    // option wins.
    QTest::newRow("--port before QUARVZT_PORT") << QStringList{"QUARVZT_PORT=1"}
                                                << QStringList{"--port", "/dev/ttyS0", "get", "0x27"} << 0 << QStringList();
    // Text that is not a number is taken as a device name and fails on opening, exit code 6; the 0
    // in the next row is a number out of range, exit code 2.
    QTest::newRow("QUARVZT_PORT=junk names the variable")
            << QStringList{"QUARVZT_PORT=junk"} << QStringList{"get", "0x27"} << 6
            << QStringList{"quarvzt-i2c: QUARVZT_PORT=junk: Could not open junk: the device does not exist"};
    QTest::newRow("QUARVZT_PORT=0 names the variable")
            << QStringList{"QUARVZT_PORT=0"} << QStringList{"get", "0x27"} << 2
            << QStringList{"quarvzt-i2c: QUARVZT_PORT: 0 is not a port number (1 to 99)"};
}

void TestSystemConsole::toolTakesTheConsoleOnlyByItsDevice()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(m_unavailable));
    QFETCH(QStringList, environment);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    PtySimulator sim;
    sim.releaseDevice();
    const Run r = runInside(m_ns, sim.devicePath(), QStringList{QStringLiteral(QUARVZT_I2C)} + args, environment);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(r.exitCode).arg(QString::fromLocal8Bit(r.err))));
    for (const QString &part : said)
        QVERIFY2(r.err.contains(part.toUtf8()), r.err.constData());
    if (exitCode == 0) {
        QCOMPARE(texts(sim.commands()), m_takenAlone);
        QVERIFY2(r.out.startsWith("0x"), r.out.constData());
    } else {
        // A refusal speaks on the standard error alone, so a script reading the output gets no
        // value.
        QVERIFY(r.out.isEmpty());
        nothingSentBefore(sim);
    }
}

// The window's Open of Comm Port 1 in the namespace (windowInsideTheNamespace,
// run there as a program of its own): the message, and nothing sent.
void TestSystemConsole::windowOpenRefusesTheConsole()
{
    if (qEnvironmentVariableIsSet(kInside))
        QSKIP("the outer half");
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(m_unavailable));
    PtySimulator sim;
    sim.releaseDevice();
    // Given a function's name, a Qt test program runs that function alone, with initTestCase
    // before it.
    const Run r = runInside(m_ns, sim.devicePath(),
                            {QCoreApplication::applicationFilePath(), QStringLiteral("windowInsideTheNamespace")},
                            {QStringLiteral("%1=1").arg(QLatin1String(kInside)), QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    // The exit code is 0 for a skipped test too, so only the PASS line shows that the inner half
    // really ran.
    QVERIFY2(r.out.contains("PASS   : TestSystemConsole::windowInsideTheNamespace()"), r.out.constData());
    nothingSentBefore(sim);
}

void TestSystemConsole::windowInsideTheNamespace()
{
    if (!qEnvironmentVariableIsSet(kInside))
        QSKIP("runs in the namespace, started by windowOpenRefusesTheConsole");
    auto box = std::make_unique<RecordingPresenter>();
    // The form takes ownership of the presenter; this pointer stays good for as long as form
    // lives.
    RecordingPresenter *messages = box.get();
    Form1 form(std::make_unique<SystemCommControl>(), std::move(box));
    form.show();
    const QString status = form.ui().StatusBox->text();
    // The click below relies on the form starting with port 1, which in the namespace is the
    // console.
    QCOMPARE(form.ui().ComPortTBx->text(), QStringLiteral("1"));
    QTest::mouseClick(form.ui().OpenBtn, Qt::LeftButton);
    // The count is checked before first(), which must not be called on an empty list.
    QCOMPARE(messages->messages.size(), 1);
    const QString message = messages->messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Comm Port 1 is /dev/ttyS0, the system console: it is not opened")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Ports present: 1 = /dev/ttyS0 (the system console)")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Comm Port")), qPrintable(message));
    QCOMPARE(buttonFlags(form), QStringLiteral("10000"));
    QCOMPARE(form.ui().StatusBox->text(), status);
    QVERIFY(!form.model().link().isOpen());
}

// Not the guiless main of a console test: the same program also runs the inner half, which shows a
// window.
QTEST_MAIN(TestSystemConsole)
#include "tst_systemconsole.moc"
