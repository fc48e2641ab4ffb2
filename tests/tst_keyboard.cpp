// The keyboard paths an operator without a mouse takes, with real key events
// delivered to the focused widget of the real window.
#include "console/MessagePresenter.h"
#include "support/ConsoleFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QtTest>

namespace {
struct Key
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void press(QWidget *w, const Key &k)
{
    QTest::keyClick(w, k.key, k.modifiers);
}

// The window shown and active, the link up, so every button can be pressed.
void showReady(ConsoleFixture &c)
{
    c.form->show();
    QApplication::setActiveWindow(c.form.get());
    QVERIFY(QTest::qWaitForWindowActive(c.form.get()));
}

QWidget *named(ConsoleFixture &c, const QString &name)
{
    return c.form->findChild<QWidget *>(name);
}
} // namespace

Q_DECLARE_METATYPE(Key)

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void disabledButtonsCannotBePressed();
    void spaceTogglesAutoRepeat();
    void messageBoxClosesByKey_data();
    void messageBoxClosesByKey();
    void returnInAnEntryDoesNothing_data();
    void returnInAnEntryDoesNothing();
};

// Each key gives exactly what a click on the same button gives.
void TestKeyboard::keysPressTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Key>("key");
    const Key space{Qt::Key_Space, Qt::NoModifier};
    const Key ret{Qt::Key_Return, Qt::NoModifier};
    const Key enter{Qt::Key_Enter, Qt::KeypadModifier};
    for (const char *b : {"OpenBtn", "CloseBtn", "MasterTxBtn", "MasterRxBtn", "MasterTxRxBtn", "OpenHelp", "RevisionReportHelp"}) {
        QTest::addRow("%s, Space", b) << b << space;
        QTest::addRow("%s, Return", b) << b << ret;
        QTest::addRow("%s, keypad Enter", b) << b << enter;
    }
}

void TestKeyboard::keysPressTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(Key, key);

    // The same window twice, ready for that button: one is clicked, the
    // other gets the key on its focused button.
    const auto ready = [&button](ConsoleFixture &c) {
        showReady(c);
        if (button != QLatin1String("OpenBtn"))
            c.openLink();
        return named(c, button);
    };
    ConsoleFixture clicked;
    QTest::mouseClick(ready(clicked), Qt::LeftButton);
    ConsoleFixture keyed;
    QWidget *target = ready(keyed);
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);
    press(target, key);

    QVERIFY(!clicked.port->writes.isEmpty() || !clicked.messages->messages.isEmpty());
    QCOMPARE(keyed.port->writes, clicked.port->writes);
    QCOMPARE(keyed.port->calls, clicked.port->calls);
    QCOMPARE(keyed.messages->messages, clicked.messages->messages);
    QCOMPARE(keyed.buttons(), clicked.buttons());
    QCOMPARE(keyed.form->ui().StatusBox->text(), clicked.form->ui().StatusBox->text());
}

void TestKeyboard::disabledButtonsCannotBePressed()
{
    ConsoleFixture c;
    showReady(c);
    QCOMPARE(c.buttons(), QStringLiteral("10000"));
    for (QWidget *b : {static_cast<QWidget *>(c.form->ui().MasterTxBtn), static_cast<QWidget *>(c.form->ui().CloseBtn)}) {
        b->setFocus(Qt::TabFocusReason);
        QVERIFY2(QApplication::focusWidget() != b, qPrintable(b->objectName()));
    }
    // Tab all the way round: never on a disabled button.
    c.form->ui().OpenBtn->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && focus->isEnabled());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QVERIFY(c.port->writes.isEmpty());
}

void TestKeyboard::spaceTogglesAutoRepeat()
{
    ConsoleFixture c;
    showReady(c);
    QWidget *box = c.form->ui().AutoRepeat;
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(c.form->model().autoRepeat(), true);
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(c.form->model().autoRepeat(), false);
}

// The real message box: opened from the keyboard, closed from the keyboard
// (or its OK button), and the focus back on the button that opened it.
void TestKeyboard::messageBoxClosesByKey_data()
{
    QTest::addColumn<QString>("target"); // what takes the key: the focus, the OK button, or a click on OK
    QTest::addColumn<Key>("key");
    QTest::newRow("Return") << "focus" << Key{Qt::Key_Return, Qt::NoModifier};
    QTest::newRow("keypad Enter") << "focus" << Key{Qt::Key_Enter, Qt::KeypadModifier};
    QTest::newRow("Escape") << "focus" << Key{Qt::Key_Escape, Qt::NoModifier};
    QTest::newRow("Space on OK") << "OK" << Key{Qt::Key_Space, Qt::NoModifier};
    QTest::newRow("OK clicked") << "click" << Key{};
}

void TestKeyboard::messageBoxClosesByKey()
{
    QFETCH(QString, target);
    QFETCH(Key, key);
    auto comm = std::make_unique<StubCommControl>();
    Form1 form(std::move(comm), std::make_unique<MessageBoxPresenter>());
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *help = form.findChild<QWidget *>(QStringLiteral("StatusHelp"));
    help->setFocus(Qt::TabFocusReason);

    QString shown;
    bool closedItself = false;
    QTimer look;
    look.setInterval(5);
    connect(&look, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Until the box has the focus a key would still go to the help button
        // behind it and open a second box over the first.
        QWidget *focus = QApplication::focusWidget();
        if (!box || !box->isVisible() || !box->isActiveWindow() || !focus || !box->isAncestorOf(focus))
            return;
        look.stop();
        shown = box->text();
        if (target == QLatin1String("click"))
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        else
            press(target == QLatin1String("OK") ? box->button(QMessageBox::Ok) : focus, key);
        QTimer::singleShot(2000, box, [&, box] { // a key that did not close it
            closedItself = false;
            box->done(0);
        });
        closedItself = true;
    });
    look.start();
    // Whatever goes wrong above, no box is left open to hold the test.
    QTimer rescue;
    rescue.setInterval(10000);
    connect(&rescue, &QTimer::timeout, this, [&] {
        look.stop();
        closedItself = false;
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    rescue.start();
    QTest::keyClick(help, Qt::Key_Space); // returns once the box is closed
    rescue.stop();
    QVERIFY2(closedItself, "the box did not take the focus within 10 s, or did not close by that key");
    QCOMPARE(shown, QStringLiteral("Displays Current Quarv/ZT Status Information."));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), help, 1000);
}

// Return in an entry sends nothing and opens nothing: the window has no
// default button, and an entry is not a command.
void TestKeyboard::returnInAnEntryDoesNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("linkUp");
    QTest::newRow("port number, link closed") << "ComPortTBx" << false;
    QTest::newRow("own address, link closed") << "QuarvAddress" << false;
    QTest::newRow("destination, link up") << "DstSlaveAddr" << true;
    QTest::newRow("transmit data, link up") << "MTxTextBox" << true;
    QTest::newRow("slave data, link up") << "STxTextBox" << true;
}

void TestKeyboard::returnInAnEntryDoesNothing()
{
    QFETCH(QString, entry);
    QFETCH(bool, linkUp);
    ConsoleFixture c;
    showReady(c);
    if (linkUp)
        c.openLink();
    const QString buttons = c.buttons();
    QWidget *box = named(c, entry);
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(box, QStringLiteral("1"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::qWait(20);
    QVERIFY(c.port->writes.isEmpty());
    QVERIFY(c.port->calls.isEmpty());
    QVERIFY(c.messages->messages.isEmpty());
    QCOMPARE(c.buttons(), buttons);
    QCOMPARE(QApplication::focusWidget(), box);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
