// The Windows console against the adapter simulator: under Wine, COM1 leads to
// the simulator on a pseudo-terminal of the Linux side (tools/windows/test.sh
// starts it, with the options each function names, and maps COM1 to it).
#include "platform/SystemCommControl.h"
#include "support/ConsoleFixture.h"

#include <QCheckBox>
#include <QtTest>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// The real window and the real COM port, with a recording message box.
struct ComBench
{
    explicit ComBench(Quarvzt::ConsoleTiming timing = Quarvzt::ConsoleTiming())
    {
        auto box = std::make_unique<RecordingPresenter>();
        messages = box.get();
        form = std::make_unique<Form1>(std::make_unique<SystemCommControl>(), std::move(box), nullptr, timing);
        form->show();
        QObject::connect(form->ui().StatusBox, &QLineEdit::textChanged, [this](const QString &t) { statuses << t; });
    }
    // The confirmation may be followed at once by a bus event, so it is
    // looked for among every status shown, not on the line of the moment.
    bool open()
    {
        statuses.clear();
        QTest::mouseClick(form->ui().OpenBtn, Qt::LeftButton);
        return QTest::qWaitFor([&] { return statuses.contains(QLatin1String("<</OCC Quarv/ZT Link Open>>")); }, 5000);
    }
    QString status() const { return form->ui().StatusBox->text(); }

    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
    QStringList statuses;
};
// The period's median, from the moments each cycle completed.
double medianPeriodMs(const QList<qint64> &completionsNs)
{
    QList<double> periods;
    for (qsizetype i = 1; i < completionsNs.size(); ++i)
        periods << (completionsNs[i] - completionsNs[i - 1]) / 1e6;
    std::sort(periods.begin(), periods.end());
    return periods.isEmpty() ? 0 : periods[periods.size() / 2];
}

// The ideal host under the same serial layer, for comparison: no window and
// no event loop, the same commands over COM1 to the same simulator, what has
// arrived read in one go, and an exact 25 ms from the moment the answer's line
// was complete. The moments each cycle completed, for as long as asked.
QList<qint64> idealHostCompletions(int seconds)
{
    QList<qint64> completions;
    HANDLE h = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return completions;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = dcb.fInX = TRUE;
    SetCommState(h, &dcb);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 2000; // a read ends at the latest then, empty
    SetCommTimeouts(h, &timeouts);
    HANDLE pause = CreateWaitableTimerExW(nullptr, nullptr, 0x2 /* high resolution */, TIMER_ALL_ACCESS);
    const auto send = [h](const char *text) {
        DWORD n = 0;
        return WriteFile(h, text, DWORD(std::strlen(text)), &n, nullptr) && n == std::strlen(text);
    };
    const auto awaitLine = [h](const QByteArray &line) {
        QByteArray got;
        while (!got.endsWith(line)) {
            COMSTAT status{};
            DWORD errors = 0;
            ClearCommError(h, &errors, &status);
            char buf[256];
            DWORD n = 0;
            if (!ReadFile(h, buf, qBound<DWORD>(1, status.cbInQue, sizeof buf), &n, nullptr) || n == 0)
                return false;
            got.append(buf, int(n));
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    bool ok = send("\x12\x12\x12");
    Sleep(20);
    ok = ok && send("/I6E\r") && send("/O\r") && awaitLine("/OCC\r");
    while (ok && clock.elapsed() < seconds * 1000) {
        ok = send("/D4E\r") && send("/T~00~01~02\r") && awaitLine("/MTC\r");
        completions << clock.nsecsElapsed();
        LARGE_INTEGER due;
        due.QuadPart = -250'000; // 25 ms, in 100 ns units
        if (pause && SetWaitableTimer(pause, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(pause, INFINITE);
        else
            Sleep(25);
    }
    send("/C\r");
    if (pause)
        CloseHandle(pause);
    CloseHandle(h);
    return completions;
}
} // namespace

class TestWinComm : public QObject
{
    Q_OBJECT

private slots:
    // The simulator as it starts.
    void openThenMasterOperations();
    void autoRepeatRunsCycles();
    // The simulator with --bus-events 300.
    void slaveTransmitRequestIsAnswered();
    // The simulator with --answer /OCC --answer "": it confirms the open, then is silent.
    void watchdogEndsASilentWait();
    // The simulator with --answer /OCC --answer XOFF: it confirms the open, then
    // holds the line; one simulator for each row.
    void closeDoesNotWaitForAHeldLine_data();
    void closeDoesNotWaitForAHeldLine();
    // No simulator needed.
    void portThatDoesNotExist();
    // COM1 mapped to a device that is not there.
    void portWhoseDeviceIsMissing();
    // The simulator with --quit-after: the adapter goes away while the link is open.
    void lostDeviceIdle();
    void lostDeviceDuringAutoRepeat();
    // A measurement, not a check (tools/windows/test.sh --bench): Auto Repeat
    // for QUARVZT_WINE_REPEAT_S seconds, its cycles and period printed.
    void autoRepeatForAWhile();

private:
    void waitForLoss(ComBench &b);
};

void TestWinComm::openThenMasterOperations()
{
    ComBench b;
    QVERIFY2(b.open(), qPrintable(QStringLiteral("no open confirmation; status: %1; messages: %2").arg(b.status(), b.messages->messages.join(" | "))));
    QCOMPARE(buttonFlags(*b.form), QStringLiteral("01111"));

    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*b.form), QStringLiteral("01111"), 1000);

    // The expander at 4E gives back the last byte written to it.
    QTest::mouseClick(b.form->ui().MasterRxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("<</MRC I2C Master Rx Complete>>"), 3000);
    QCOMPARE(b.form->ui().DataBox->text(), QStringLiteral("~02"));
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*b.form), QStringLiteral("01111"), 1000);

    QTest::mouseClick(b.form->ui().CloseBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("<</CCC Quarv/ZT Link Closed>>"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.form->model().link().isOpen(), 1000);
    QVERIFY(b.messages->messages.isEmpty());
}

void TestWinComm::autoRepeatRunsCycles()
{
    ComBench b;
    QVERIFY(b.open());
    b.statuses.clear();
    b.form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.statuses.count(QStringLiteral("<</MTC I2C Master Tx Complete>>")) >= 10, 5000);
    b.form->ui().AutoRepeat->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*b.form), QStringLiteral("01111"), 2000);
    for (const QString &s : b.statuses)
        QVERIFY2(s == QLatin1String("<</MTC I2C Master Tx Complete>>") || s == QLatin1String("<<Master Tx AUTO-REPEAT in Progress>>")
                         || s == QLatin1String("<<Master Tx in Progress>>"),
                 qPrintable(s));
}

void TestWinComm::slaveTransmitRequestIsAnswered()
{
    ComBench b;
    QVERIFY(b.open());
    // The other master asks for slave data; the console answers with the Slave
    // Tx Data at once, and the adapter confirms that it went out.
    QTRY_VERIFY_WITH_TIMEOUT(b.statuses.contains(QStringLiteral("<</STR Slave Tx Request>>")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(b.statuses.contains(QStringLiteral("/STC Slave Tx Complete")), 3000);
    QCOMPARE(b.statuses.indexOf(QStringLiteral("<</STR Slave Tx Request>>")) < b.statuses.indexOf(QStringLiteral("/STC Slave Tx Complete")), true);
}

void TestWinComm::watchdogEndsASilentWait()
{
    Quarvzt::ConsoleTiming timing;
    timing.watchDogMs = 500;
    ComBench b(timing);
    QVERIFY(b.open());
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!b.messages->messages.isEmpty(), 3000);
    QCOMPARE(b.messages->messages, QStringList{QStringLiteral("Operation Time-Out\r\rCheck power, cables, Comm Port, ...")});
    QCOMPARE(buttonFlags(*b.form), QStringLiteral("00001"));
}

void TestWinComm::closeDoesNotWaitForAHeldLine_data()
{
    QTest::addColumn<bool>("openAgain");
    // The port is let go when the command's time is up.
    QTest::newRow("closed for good") << false;
    // The command goes on behind the new open.
    QTest::newRow("opened again at once") << true;
}

void TestWinComm::closeDoesNotWaitForAHeldLine()
{
    QFETCH(bool, openAgain);
    SystemCommControl port;
    port.setCommPort(1);
    port.setLineSettings(LineSettings::adapter());
    QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
    QByteArray got;
    connect(&port, &CommControl::Received, this, [&](const QByteArray &bytes) { got += bytes; });
    port.Output("/O\r");
    QTRY_VERIFY2_WITH_TIMEOUT(got.contains("/OCC"), "no answer to /O", 3000);
    port.Output("/T~01\r"); // answered with XOFF: nothing leaves after it
    QTest::qWait(200);
    const QByteArray command = "/T" + QByteArray(1000, '5') + "\r";
    port.Output(command);
    QTest::qWait(100);
    QVERIFY2(port.OutBufferCount() == command.size(), qPrintable(QStringLiteral("the line was not held: %1 of the command still queued; received %2")
                                                                    .arg(port.OutBufferCount()).arg(QString::fromLatin1(got.toHex(' ')))));

    QElapsedTimer clock;
    clock.start();
    port.setPortOpen(false);
    const qint64 closeMs = clock.elapsed();
    QVERIFY(!port.PortOpen());
    QVERIFY2(closeMs < 100, qPrintable(QStringLiteral("close took %1 ms").arg(closeMs)));

    const qint64 boundMs = LineSettings::adapter().wireMs(command.size()) + WinCommControl::kCloseGraceMs;
    if (openAgain) {
        // The same port again before the command's time is up: the handle
        // still held for it serves, with the command still on its way.
        QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
        QCOMPARE(port.OutBufferCount(), qint64(command.size()));
    } else {
        // Once its time is up the command is cut and the port let go: opening
        // it again opens it anew, with nothing on its way.
        QTest::qWait(int(boundMs) + 300);
        QVERIFY2(port.setPortOpen(true), qPrintable(port.OpenError()));
        QCOMPARE(port.OutBufferCount(), qint64(0));
    }
    clock.restart();
    port.setPortOpen(false);
    QVERIFY2(clock.elapsed() < 100, qPrintable(QStringLiteral("the second close took %1 ms").arg(clock.elapsed())));
}

void TestWinComm::portThatDoesNotExist()
{
    ComBench b;
    b.form->ui().ComPortTBx->setText(QStringLiteral("97"));
    QTest::mouseClick(b.form->ui().OpenBtn, Qt::LeftButton);
    QCOMPARE(b.messages->messages.size(), 1);
    const QString message = b.messages->messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Could not open Comm Port 97 (COM97): the device does not exist")), qPrintable(message));
    // Then the ports Windows has, COM1 among them (the simulator's, mapped by the suite).
    QVERIFY2(message.contains(QRegularExpression(QStringLiteral("\\. Ports present: 1 = COM1[,.]"))), qPrintable(message));
    QCOMPARE(buttonFlags(*b.form), QStringLiteral("10000"));
    QVERIFY(!b.form->model().link().isOpen());
    QVERIFY(!b.form->model().watchDogTimer().isActive());
}

void TestWinComm::portWhoseDeviceIsMissing()
{
    ComBench b;
    QTest::mouseClick(b.form->ui().OpenBtn, Qt::LeftButton);
    QCOMPARE(b.messages->messages.size(), 1);
    const QString message = b.messages->messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Could not open Comm Port 1 (COM1): the device does not exist")), qPrintable(message));
    QCOMPARE(buttonFlags(*b.form), QStringLiteral("10000"));
}

void TestWinComm::waitForLoss(ComBench &b)
{
    QTRY_VERIFY2_WITH_TIMEOUT(b.statuses.contains(QStringLiteral("<<Comm Port 1 Lost: the device COM1 went away>>")),
                              qPrintable(b.statuses.mid(qMax(0, int(b.statuses.size()) - 5)).join(" | ")), 15000);
    QCOMPARE(buttonFlags(*b.form), QStringLiteral("10000"));
    QVERIFY(!b.form->model().link().isOpen());
    QVERIFY(!b.form->model().watchDogTimer().isActive());
    QVERIFY(!b.form->model().autoRepeatTimer().isActive());
    QVERIFY(!b.form->model().retryTimer().isActive());
    // Nothing runs on: the reader does not spin on the broken line.
    FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelBefore, &userBefore);
    const qsizetype statusesBefore = b.statuses.size();
    QTest::qWait(1000);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelAfter, &userAfter);
    const auto ticks = [](const FILETIME &f) { return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    const double spent = double(ticks(kernelAfter) - ticks(kernelBefore) + ticks(userAfter) - ticks(userBefore)) / 1e7;
    QVERIFY2(spent < 0.2, qPrintable(QStringLiteral("%1 s of CPU in the second after the loss").arg(spent)));
    QCOMPARE(b.statuses.size(), statusesBefore);
    QVERIFY(b.messages->messages.isEmpty());
}

void TestWinComm::lostDeviceIdle()
{
    ComBench b;
    QVERIFY2(b.open(), qPrintable(b.messages->messages.join(" | ")));
    waitForLoss(b);
}

void TestWinComm::lostDeviceDuringAutoRepeat()
{
    ComBench b;
    QVERIFY2(b.open(), qPrintable(b.messages->messages.join(" | ")));
    b.form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.statuses.count(QStringLiteral("<</MTC I2C Master Tx Complete>>")) >= 5, 5000);
    waitForLoss(b);
}

void TestWinComm::autoRepeatForAWhile()
{
    const int seconds = qEnvironmentVariableIntValue("QUARVZT_WINE_REPEAT_S");
    if (seconds <= 0)
        QSKIP("a measurement: set QUARVZT_WINE_REPEAT_S");
    auto b = std::make_unique<ComBench>();
    QVERIFY2(b->open(), qPrintable(b->messages->messages.join(" | ")));
    QList<qint64> completions;
    QElapsedTimer clock;
    clock.start();
    connect(b->form->ui().StatusBox, &QLineEdit::textChanged, this, [&](const QString &t) {
        if (t == QLatin1String("<</MTC I2C Master Tx Complete>>"))
            completions << clock.nsecsElapsed();
    });
    b->form->ui().AutoRepeat->setChecked(true);
    QTest::mouseClick(b->form->ui().MasterTxBtn, Qt::LeftButton);
    std::printf("bench: auto repeat started\n");
    std::fflush(stdout);
    // The window's own event loop, as in the program: QTest::qWait would sleep
    // in 10 ms slices and hold every event back.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    b->form->ui().AutoRepeat->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(buttonFlags(*b->form), QStringLiteral("01111"), 2000);
    const double console = medianPeriodMs(completions);
    QVERIFY2(console > 0, "no cycle of Auto Repeat completed");
    std::printf("bench: %lld cycles in %d s, period median %.2f ms\n", qlonglong(completions.size()), seconds, console);
    std::fflush(stdout);
    b.reset(); // the port free for the ideal host

    const QList<qint64> ideal = idealHostCompletions(seconds);
    const double limit = medianPeriodMs(ideal);
    QVERIFY2(limit > 0, "the ideal host completed no cycle");
    std::printf("bench: the ideal host, same layer, same run: %lld cycles in %d s, period median %.2f ms; "
                "the console's median is x%.4f of it\n",
                qlonglong(ideal.size()), seconds, limit, console / limit);
    std::fflush(stdout);
}

QTEST_MAIN(TestWinComm)
#include "tst_wincomm.moc"
