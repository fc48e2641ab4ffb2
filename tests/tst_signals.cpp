#include "EndOnSignals.h"
#include "platform/PortHolders.h"
#include "support/SimBench.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A console ended by SIGTERM, SIGINT or SIGHUP (a logout, a closed terminal)
// ends as when its window is closed: the port released, its lock file gone,
// nothing more sent; and soon.
class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void endsAsClosingTheWindow_data();
    void endsAsClosingTheWindow();
    void programsEndByTheSignal_data();
    void programsEndByTheSignal();
};

namespace {

QStringList existingLocks(const QString &device)
{
    QStringList found;
    for (const QString &dir : PortHolders::lockDirectories())
        for (const QString &name : PortHolders::lockFileNames(device))
            if (QFile::exists(dir + QLatin1Char('/') + name))
                found << dir + QLatin1Char('/') + name;
    return found;
}

// Up, as the kernel shows it: the program catches the three signals, and its
// main thread waits in its event loop's poll (where the kernel names the wait).
bool upAndWaiting(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    quint64 caught = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        if (!(caught & (quint64(1) << (number - 1))))
            return false;
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    if (!wchan.open(QIODevice::ReadOnly))
        return true;
    const QByteArray where = wchan.readAll();
    return where == "0" || where.contains("poll");
}

} // namespace

void TestSignals::endsAsClosingTheWindow_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestSignals::endsAsClosingTheWindow()
{
    QFETCH(int, number);
    auto bench = std::make_unique<SimBench>();
    const EndOnSignals ending;
    QVERIFY2(bench->open(), qPrintable(bench->form->ui().StatusBox->text()));
    const QString device = bench->device;
    QVERIFY2(!existingLocks(device).isEmpty(), "the open port has no lock file");
    const QByteArray before = bench->sim->receivedBytes();

    QTimer::singleShot(0, [number] { ::kill(::getpid(), number); });
    QTimer::singleShot(1000, [] { QCoreApplication::exit(99); });
    QElapsedTimer took;
    took.start();
    const int code = QCoreApplication::exec();
    QVERIFY2(code == 0, "the event loop went on for a second after the signal");
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(ending.caught(), number);

    bench->form.reset(); // what main() does once the loop has returned
    QCOMPARE(existingLocks(device), QStringList());
    QTest::qWait(50);
    QCOMPARE(bench->sim->receivedBytes(), before);
}

void TestSignals::programsEndByTheSignal_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("number");
    for (const char *program : {QUARVZT_CONSOLE, QUARVZT_DEMO}) {
        const QString name = QFileInfo(QString::fromLocal8Bit(program)).fileName();
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            QTest::addRow("%s %s", qPrintable(name), strsignal(number)) << QString::fromLocal8Bit(program) << number;
    }
}

// The programs' own wiring: they end, and by the signal, as their parent
// (a shell, a session manager) expects of a program it told to end.
void TestSignals::programsEndByTheSignal()
{
    QFETCH(QString, program);
    QFETCH(int, number);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // Seen once is enough: a moment later it may be busy with an event.
    bool up = false;
    QVERIFY2(QTest::qWaitFor([&] { return process.state() != QProcess::Running || (up = upAndWaiting(process.processId())); },
                              30000),
             "neither up nor ended within 30 s");
    QVERIFY2(up, qPrintable(QStringLiteral("ended before it waited in its event loop with the three signals caught: %1")
                                    .arg(QString::fromLocal8Bit(process.readAllStandardError()))));
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(process.processId()), number);
    QVERIFY2(process.waitForFinished(1000), "still running a second after the signal");
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

QTEST_MAIN(TestSignals)
#include "tst_signals.moc"
