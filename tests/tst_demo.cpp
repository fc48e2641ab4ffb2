/*
 * Runs the whole demo in one process: a console form whose port is itself the simulated adapter,
 * and a conversation window listening to that adapter. InProgramDemo builds the three in the order
 * they need and can take simulator options as on a command line. The tests then press the form's
 * buttons and read the results from its status box, its recorded messages and the conversation
 * lines. The simulator's bus events stand for the other master on the bus.
 */
#include "ConversationWindow.h"
#include "DemoPorts.h"
#include "SimOptions.h"
#include "SimulatedPort.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "support/RecordingPresenter.h"

#include <QPlainTextEdit>
#include <QtTest>

#include <memory>

// The demo where the simulated adapter is inside the program, as on Windows:
// the console on it as Comm Port 1, the conversation window attached first.
struct InProgramDemo
{
    explicit InProgramDemo(const QStringList &options = {})
    {
        auto port = std::make_unique<Quarvzt::SimulatedPort>();
        // Ownership of the port and the presenter moves into the form below, so plain pointers are
        // kept for the tests; they are good only as long as the form is.
        sim = port.get();
        QCommandLineParser parser;
        const SimOptions shared(0, 0);
        shared.addTo(parser);
        // The parser takes the first string as the program's name and skips it, hence the name in
        // front. parse() reports a bad option by returning false, where process() would end the
        // program. applyTo() runs only after a successful parse, and it alone fills in error.
        applied = parser.parse(QStringList{QStringLiteral("quarvzt-demo")} + options)
                && shared.applyTo(*sim, parser, &error);
        sim->setLocator(demoLocator(QStringLiteral("simulator"), QStringLiteral("the simulated Quarv/ZT inside this program")));
        // Attached before the form exists, so nothing the console sends can come before the window
        // is listening.
        conversation.attach(*sim);
        auto box = std::make_unique<RecordingPresenter>();
        messages = box.get();
        form = std::make_unique<Form1>(std::move(port), std::move(box));
        form->show();
    }

    bool open()
    {
        QTest::mouseClick(form->ui().OpenBtn, Qt::LeftButton);
        // qWaitFor runs the event loop while it waits and gives false after 3 seconds, which lets
        // the caller report messages and status.
        return QTest::qWaitFor([&] { return form->ui().StatusBox->text() == QLatin1String("<</OCC Quarv/ZT Link Open>>"); }, 3000);
    }
    QStringList lines() const { return conversation.lines()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QString status() const { return form->ui().StatusBox->text(); }

    bool applied = false;
    QString error;
    Quarvzt::SimulatedPort *sim;
    ConversationWindow conversation;
    RecordingPresenter *messages;
    // Declared last and so destroyed first: the simulated port goes with the form while the
    // conversation window is still there.
    std::unique_ptr<Form1> form;
};

class TestDemo : public QObject
{
    Q_OBJECT
private slots:
    void conversationFollowsTheConsole();
    void otherPortNumbersLeadNowhere();
    void simulatorOptions_data();
    void simulatorOptions();
};

// What the window shows of each line: its direction and the text on the wire.
static QStringList shown(const QStringList &lines)
{
    QStringList out;
    // Cuts at the window's fixed columns: "09:05:03.007  received  /O<CR>" followed by padding and
    // "open the link" becomes "received /O<CR>". The two blanks that end the text are the start of
    // the padding before the meaning.
    for (const QString &line : lines)
        out << line.mid(14, 10).trimmed() + QLatin1Char(' ') + line.mid(24).section(QLatin1String("  "), 0, 0);
    return out;
}

void TestDemo::conversationFollowsTheConsole()
{
    InProgramDemo d;
    QVERIFY(d.applied);
    QVERIFY2(d.open(), qPrintable(d.messages->messages.join(QLatin1Char('|')) + d.status()));
    QTest::mouseClick(d.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 2000);
    // The other master: slave data, a general call, then a request the console answers.
    d.sim->setBusEvents(30);
    // /STC closes the exchange that a slave transmit request begins, so by then the console has
    // answered the request.
    QTRY_VERIFY2_WITH_TIMEOUT(d.conversation.lines()->toPlainText().contains(QLatin1String("/STC<CR>")),
                              qPrintable(d.conversation.lines()->toPlainText()), 3000);
    d.sim->setBusEvents(0);

    const QStringList expected{"received <DC2>", "received <DC2>", "received <DC2>", "received /I6E<CR>",
                               "received /O<CR>", "answered /OCC<CR>", "received /D4E<CR>", "received /T~00~01~02<CR>",
                               "answered /MTC<CR>"};
    const QStringList got = shown(d.lines());
    // Nine fixed lines and at least five from the other master's round: /SRC, /GRC, /STR, the
    // console's /S and the closing /STC.
    QVERIFY2(got.size() >= expected.size() + 5, qPrintable(got.join(QLatin1Char('|'))));
    QCOMPARE(got.mid(0, expected.size()), expected);
    const QStringList events = got.mid(expected.size());
    // Only their presence is checked, since further events may arrive before the bus is stopped
    // and the number of lines can vary.
    for (const char *said : {"sent /SRC", "sent /GRC", "sent /STR<CR>", "received /S~", "answered /STC<CR>"})
        QVERIFY2(!events.filter(QLatin1String(said)).isEmpty(), qPrintable(QLatin1String(said) + QLatin1String(" in ") + events.join(QLatin1Char('|'))));
    // The meaning is there too, as for the pseudo-terminal's simulator.
    QVERIFY2(d.lines().at(5).contains(QLatin1String("Quarv/ZT Link Open")), qPrintable(d.lines().at(5)));
}

void TestDemo::otherPortNumbersLeadNowhere()
{
    InProgramDemo d;
    d.form->ui().ComPortTBx->setText(QStringLiteral("2"));
    QTest::mouseClick(d.form->ui().OpenBtn, Qt::LeftButton);
    // Compared without waiting, so the refusal has to be reported within the click itself.
    QCOMPARE(d.messages->messages,
             QStringList{"Comm Port 2 does not exist. Ports present: 1 = the simulated Quarv/ZT inside this program."});
    QVERIFY(!d.form->model().link().isOpen());
    QVERIFY(d.form->ui().OpenBtn->isEnabled());
    // Gives a byte that had been sent after all time to appear in the window before it is checked
    // to be empty.
    QTest::qWait(50);
    QVERIFY2(d.lines().isEmpty(), qPrintable(d.lines().join(QLatin1Char('|'))));

    // The same form must open normally afterwards, so the refused attempt may leave nothing behind
    // that blocks the next one.
    d.form->ui().ComPortTBx->setText(QStringLiteral("1"));
    QVERIFY2(d.open(), qPrintable(d.messages->messages.join(QLatin1Char('|')) + d.status()));
}

void TestDemo::simulatorOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("status"); // after Master Tx, or the error

    QTest::newRow("none") << QStringList{} << true << "<</MTC I2C Master Tx Complete>>";
    // The link still opens with this option; it is the Master Tx after it that gets the busy
    // status.
    QTest::newRow("contention every operation") << QStringList{"--contention", "1"} << true << "<</I81 Quarv/ZT Busy>>";
    // The expected text is looked for in error, which only applyTo() fills, so the refusal comes
    // from applying the value and not from parsing the option.
    QTest::newRow("a climate out of range") << QStringList{"--climate", "25,2000,40"} << false << "outside the sensor's range";
}

void TestDemo::simulatorOptions()
{
    QFETCH(QStringList, options);
    QFETCH(bool, taken);
    QFETCH(QString, status);
    InProgramDemo d(options);
    QCOMPARE(d.applied, taken);
    // With refused options there is no operation to run, so the status column holds part of the
    // error message and the test ends here.
    if (!taken) {
        QVERIFY2(d.error.contains(status), qPrintable(d.error));
        return;
    }
    QVERIFY2(d.open(), qPrintable(d.messages->messages.join(QLatin1Char('|')) + d.status()));
    QTest::mouseClick(d.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), status, 2000);
}

QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
