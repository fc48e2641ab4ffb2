/*
 * Checks the console window as an operator meets it: starting texts and enabled states, button
 * presses, closing, the message box and what a screen reader is told. Tests that need the window
 * build their own fixture, so nothing carries over between them, and they read the outcome from
 * the port's records, from the model or from the widgets. The display-line and message-box tests
 * do without the fixture and call the helper or the presenter directly. Slots ending in _data fill
 * the table that QTest feeds, row by row, to the test of the same name.
 */
#include "support/ConsoleFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using Console = ConsoleFixture;

class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void initialTexts_data();
    void initialTexts();
    void initialState();
    void pressInCodeRunsHandlerOfDisabledButton();
    void closingTheWindowSendsNothing();
    void displayLines_data();
    void displayLines();
    void messageBoxShowsPlainText_data();
    void messageBoxShowsPlainText();
    void statusTextsReachAccessibilityAtOnce();
};

void TestForm1::initialTexts_data()
{
    // The control column is a Qt object name that initialTexts looks up, so renaming a widget
    // fails its row.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("OpenBtn") << "OpenBtn" << "Open" << true;
    // With the link closed, Open is the one command button that can be used; Close and the three
    // master operations start disabled.
    QTest::newRow("CloseBtn") << "CloseBtn" << "Close" << false;
    QTest::newRow("MasterTxBtn") << "MasterTxBtn" << "MTx" << false;
    QTest::newRow("MasterRxBtn") << "MasterRxBtn" << "MRx" << false;
    QTest::newRow("MasterTxRxBtn") << "MasterTxRxBtn" << "MTxRx" << false;
    QTest::newRow("AutoRepeat") << "AutoRepeat" << "Auto Repeat" << true;
    QTest::newRow("ComPortTBx") << "ComPortTBx" << "1" << true;
    QTest::newRow("QuarvAddress") << "QuarvAddress" << "6E" << true;
    QTest::newRow("DstSlaveAddr") << "DstSlaveAddr" << "4E" << true;
    QTest::newRow("BytesToRead") << "BytesToRead" << "1" << true;
    QTest::newRow("MTxTextBox") << "MTxTextBox" << "~00~01~02" << true;
    QTest::newRow("STxTextBox") << "STxTextBox" << "~00~01~02" << true;
    QTest::newRow("StatusBox") << "StatusBox" << "<<Quarv/ZT Link Closed>>" << true;
    QTest::newRow("DataBox") << "DataBox" << "" << true;
    QTest::newRow("RevisionReportHelp") << "RevisionReportHelp" << "Revision Report" << true;
    for (const char *help : {"OpenHelp", "CloseHelp", "MTxHelp", "MRxHelp", "MTxRxHelp", "AutoRepeatHelp",
                             "BytesToReadHelp", "StatusHelp", "RxDataHelp", "MTxDataHelp", "SlaveTxDataHelp",
                             "UsingComHelp", "QuarvsAddressHelp", "DstSlaveAddrHelp"})
        QTest::newRow(help) << help << "?" << true;
    const char *labels[][2] = {{"Label1", "Using Com:"}, {"Label2", "Quarv Status:"}, {"Label3", "Master/Slave Rx Data:"},
                               {"Label4", "Master Tx Data:"}, {"Label5", "Slave Tx Data:"}, {"Label6", "Quarv/ZT"},
                               {"Label7", "Sample Skorvel Application"}, {"Label8", "Our Own I2C Slave Address:"},
                               {"Label9", "Destination I2C Slave Address:"}, {"Label10", "Bytes To Read:"}};
    for (const auto &label : labels)
        QTest::newRow(label[0]) << label[0] << label[1] << true;
}

void TestForm1::initialTexts()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    // A fresh window for each row, so the text read is the one set at construction.
    Console c;
    auto *widget = c.form->findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control + " is missing"));
    QString shown;
    // The base classes are tried in turn, so subclasses of the Qt widgets match as well.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        shown = edit->text();
        QVERIFY(!edit->isReadOnly());
        // QLineEdit stops at 32767 characters by default, so a field whose limit was never raised
        // fails here.
        QVERIFY(edit->maxLength() >= 1'000'000);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        shown = button->text();
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        shown = label->text();
    }
    QCOMPARE(shown, text);
    QCOMPARE(widget->isEnabled(), enabled);
}

void TestForm1::initialState()
{
    Console c;
    Form1 &f = *c.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Skorvel To Quarv/ZT App"));
    using O = Quarvzt::ConsoleModel::Operation;
    for (O o : {O::MasterTx, O::MasterRx, O::MasterTxRx})
        QVERIFY(!f.model().isActive(o));
    QCOMPARE(f.model().autoRepeat(), false);

    // Intervals are compared while the timers are idle, which shows that they are set up front and
    // not at the first start.
    struct { DeadlineTimer *timer; int interval; } timers[] = {
        {&f.model().watchDogTimer(), 5000}, {&f.model().retryTimer(), 500}, {&f.model().autoRepeatTimer(), 25}};
    for (const auto &t : timers) {
        QCOMPARE(t.timer->interval(), t.interval);
        QVERIFY(!t.timer->isActive());
    }

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Gives anything that showing the window may have queued time to run before the records are
    // checked for silence.
    QTest::qWait(100);
    QVERIFY(c.port->writes.isEmpty());
    QVERIFY(c.port->calls.isEmpty());
    QVERIFY(!f.model().link().isOpen());
    QVERIFY(c.messages->messages.isEmpty());
    for (DeadlineTimer *t : {&f.model().watchDogTimer(), &f.model().retryTimer(), &f.model().autoRepeatTimer()})
        QVERIFY(!t->isActive());
    QVERIFY(f.model().receiver().pendingLine().isEmpty());
}

void TestForm1::pressInCodeRunsHandlerOfDisabledButton()
{
    Console c;
    Form1 &f = *c.form;
    QVERIFY(!f.ui().MasterTxBtn->isEnabled());

    f.ui().MasterTxBtn->click(); // the toolkit's click does nothing on a disabled button
    QVERIFY(c.port->droppedWrites.isEmpty());

    // Unlike click(), this reaches the handler although the button is disabled. The port is still
    // closed, so the commands land in droppedWrites: /D takes 4E from DstSlaveAddr, /T takes the
    // text of MTxTextBox.
    f.ui().MasterTxBtn->pressInCode();
    QCOMPARE(c.port->droppedWrites, (QList<QByteArray>{"/D4E\r", "/T~00~01~02\r"}));
    QVERIFY(f.model().isActive(Quarvzt::ConsoleModel::Operation::MasterTx));
    QVERIFY(f.model().watchDogTimer().isActive());
    QVERIFY(!f.ui().MasterTxBtn->isEnabled());
}

void TestForm1::closingTheWindowSendsNothing()
{
    Console c;
    c.form->show();
    c.form->ui().OpenBtn->click();
    // The adapter's confirmation of the open; it is what enables Close, and so proves the link is
    // up before the window goes.
    c.port->feed("/OCC\r");
    QVERIFY(c.form->ui().CloseBtn->isEnabled());
    // Fetched before the close because the port is gone by the time the last comparison reads the
    // journal.
    const auto journal = c.port->journal;
    const qsizetype sent = journal->size();
    c.form->close();
    c.form.reset(); // the port goes with the window
    QCOMPARE(journal->size(), sent);
}

void TestForm1::displayLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("CR starts a line") << "a\rb" << "a\nb";
    QTest::newRow("CR CR leaves an empty line") << "a\r\rb" << "a\n\nb";
    QTest::newRow("CR LF is one line break") << "a\r\nb" << "a\nb";
    // Each CR LF pair becomes one newline, so two pairs give "\n\n": the end of the first line and
    // one empty line.
    QTest::newRow("CR LF CR LF") << "a\r\n\r\nb" << "a\n\nb";
    // Only the order CR LF counts as a pair. Here LF stays a break of its own and the CR after it
    // adds a second.
    QTest::newRow("LF CR is two") << "a\n\rb" << "a\n\nb";
    QTest::newRow("no break") << "Open link to Quarv/ZT." << "Open link to Quarv/ZT.";
}

void TestForm1::displayLines()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(toDisplayLines(text), shown);
}

void TestForm1::messageBoxShowsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // With Qt's automatic format detection a text holding <b> could be taken for rich text and the
    // group would vanish from the message.
    QTest::newRow("markup-like group shown literally") << "Invalid Master Tx Data (<b>)." << "Invalid Master Tx Data (<b>).";
    QTest::newRow("time-out with CR CR") << "Operation Time-Out\r\rCheck power, cables, Comm Port, ..."
                                         << "Operation Time-Out\n\nCheck power, cables, Comm Port, ...";
}

void TestForm1::messageBoxShowsPlainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QWidget parent;
    parent.show();
    // Values are copied out while the box is up, since it cannot be inspected once showMessage has
    // returned.
    struct Seen { QString title, text; Qt::TextFormat format; QMessageBox::Icon icon; int buttons; bool modal; bool buttonIcon; } seen{};
    bool found = false;
    // Looks until the box is up, however late it shows: a look that came too
    // early and gave up would leave the box waiting for the suite's time-out.
    QTimer look;
    // The timer has to run before showMessage is called: that call returns only after the box is
    // closed, so the look must come from the event loop inside it.
    look.setInterval(5);
    connect(&look, &QTimer::timeout, this, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        }
        if (!box)
            return;
        // Stopped before the click, so that no further look finds the same box while it closes.
        look.stop();
        found = true;
        seen = {box->windowTitle(), box->text(), box->textFormat(), box->icon(), int(box->buttons().size()), box->isModal(),
                !box->button(QMessageBox::Ok)->icon().isNull()};
        // The inner label does the drawing, so its format, where it is found, replaces the one the
        // box reports.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            seen.format = label->textFormat();
        // Ends the modal loop and lets showMessage return to the test.
        box->button(QMessageBox::Ok)->click();
    });
    look.start();
    MessageBoxPresenter().showMessage(&parent, text);
    QVERIFY2(found, "no modal message box was open");
    QCOMPARE(seen.title, QStringLiteral("QuarvZT Skorvel App"));
    QCOMPARE(seen.text, shown);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(!seen.buttonIcon);
    QVERIFY(seen.modal);
}

namespace {
// Notes the text the line edit holds at each paint event. Install it on a QLineEdit only, because
// the cast is unchecked; returning false lets the painting go ahead.
struct PaintCounter : QObject
{
    QStringList painted;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted << static_cast<QLineEdit *>(o)->text();
        return false;
    }
};
} // namespace

// Texts that replace each other within the paint delay are painted once, the
// last; what a screen reader asks for is each text as soon as it is set.
void TestForm1::statusTextsReachAccessibilityAtOnce()
{
    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    c.openLink();
    // Lets the paints caused by opening the link finish before the filter is installed, or they
    // would be counted too.
    QTest::qWait(50);
    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(c.form->ui().StatusBox);
    QVERIFY(status);
    QStringList heard;
    // Reads through the accessibility interface inside the signal, so heard holds what a screen
    // reader would get at that very moment, not after a delay.
    connect(c.form->ui().StatusBox, &QLineEdit::textChanged, this, [&] { heard << status->text(QAccessible::Value); });
    PaintCounter paints;
    c.form->ui().StatusBox->installEventFilter(&paints);

    QElapsedTimer sinceSet;
    sinceSet.start();
    // Both texts are set without returning to the event loop, so neither can have been painted
    // when the two checks below run.
    c.form->model().masterTx();
    c.port->feed("/MTC\r");
    const QStringList both{"<<Master Tx in Progress>>", "<</MTC I2C Master Tx Complete>>"};
    QCOMPARE(heard, both);
    QVERIFY(paints.painted.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!paints.painted.isEmpty(), 1000);
    // Held back for a moment only: an operator sees the answer at once
    // (the bound is far above the delay, for a loaded machine).
    QVERIFY2(sinceSet.elapsed() < 100, qPrintable(QStringLiteral("painted %1 ms after it was set").arg(sinceSet.elapsed())));
    // Waits on after the first paint, so that a late second one would show up in the comparison.
    QTest::qWait(50);
    QCOMPARE(paints.painted, QStringList{both.last()});
    // Updates left switched off would keep later status texts from being painted.
    QVERIFY(c.form->ui().StatusBox->updatesEnabled());
}

// QTEST_MAIN provides the QApplication that widgets need.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
