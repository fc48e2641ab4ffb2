// The entries of the window: what cannot go on the wire as typed never gets
// in, and what is sent is what the entry shows.
#include "support/ConsoleFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QToolTip>
#include <QtTest>

// Each run of a test builds a new ConsoleFixture, so typed text and port records never carry over
// between rows. Clipboard and tooltip belong to the whole process, so they are set or hidden anew
// before a test relies on them.
class TestEntryBox : public QObject
{
    Q_OBJECT

private slots:
    void pastedControlCharactersCannotSplitCommands_data();
    void pastedControlCharactersCannotSplitCommands();
    void charactersWithoutAByteAreRefused_data();
    void charactersWithoutAByteAreRefused();
    void entryLongerThanAnyCommandIsCut_data();
    void entryLongerThanAnyCommandIsCut();
};

void TestEntryBox::pastedControlCharactersCannotSplitCommands_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    QTest::newRow("CR and a close command in slave data") << "STxTextBox" << "~01\r/C" << "~01/C";
    QTest::newRow("LF in slave data") << "STxTextBox" << "~01\n~02" << "~01~02";
    QTest::newRow("reset character in slave data") << "STxTextBox" << "~01\x12" << "~01";
    QTest::newRow("CR LF in transmit data") << "MTxTextBox" << "~01\r\n" << "~01";
    // U+0080 to U+009F each have a Latin-1 byte, so asking for such a byte alone would let them
    // through. The byte loop in the test looks below 0x20, so for these the comparison with the
    // kept text decides.
    QTest::newRow("C1 controls NEL, PU1 and STS in slave data") << "STxTextBox" << QStringLiteral("~01\u0085~02\u0091\u0093") << "~01~02";
    QTest::newRow("C1 control CSI in transmit data") << "MTxTextBox" << QStringLiteral("~01\u009b~02") << "~01~02";
    QTest::newRow("NUL, tab and DEL in destination") << "DstSlaveAddr" << QStringLiteral("4\tE") + QChar(0) + QChar(0x7f) << "4E";
    QTest::newRow("printable text unchanged") << "STxTextBox" << "~0A <b>é&" << "~0A <b>é&";
}

void TestEntryBox::pastedControlCharactersCannotSplitCommands()
{
    QFETCH(QString, entry);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);

    ConsoleFixture c;
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    // Paste, insert and setText must all leave the same kept text. The first two add to what is
    // there, so the entry is cleared before each.
    box->clear();
    QGuiApplication::clipboard()->setText(pasted);
    box->paste();
    QCOMPARE(box->text(), kept);
    box->clear();
    box->insert(pasted);
    QCOMPARE(box->text(), kept);
    box->setText(pasted);
    QCOMPARE(box->text(), kept);

    c.openLink();
    c.form->model().masterTx();
    // "/STR" asks for the slave data. With the /D and /T commands of masterTx that makes three, so
    // whichever entry the row filled is on the wire.
    c.port->feed("/MTC\r/STR\r");
    // Three commands, each ended by its one CR, and no control character anywhere else.
    QCOMPARE(c.port->writes.size(), 3);
    const QByteArray sent = c.port->writes.join();
    QCOMPARE(sent.count('\r'), 3);
    // Three CRs in all, one at the end of each of three writes, leave none inside a command.
    for (const QByteArray &w : c.port->writes)
        QVERIFY(w.endsWith('\r'));
    // Without the cast, é (0xE9) would be negative where char is signed, and would fail the
    // comparison with 0x20.
    for (char ch : sent)
        QVERIFY2(static_cast<unsigned char>(ch) >= 0x20 || ch == '\r', sent.toHex().constData());
    QVERIFY2(sent.contains(kept.toLatin1()), sent.constData());
}

// What goes out is what the operator sees: a character with no Latin-1 byte
// would leave as "?" and could pass a check it fails as typed.
void TestEntryBox::charactersWithoutAByteAreRefused_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QByteArray>("sent");

    const QString euro = QStringLiteral("4E\u20ac");
    // The emoji is a surrogate pair, two QChars. Both halves must go and the E behind them must
    // stay: four QChars in, two kept.
    const QString emoji = QStringLiteral("4\U0001F600E");
    QTest::newRow("euro sign typed in destination") << "DstSlaveAddr" << "typed" << euro << "4E" << QByteArray("/D4E\r");
    QTest::newRow("euro sign pasted in destination") << "DstSlaveAddr" << "pasted" << euro << "4E" << QByteArray("/D4E\r");
    QTest::newRow("emoji from an input method") << "DstSlaveAddr" << "input method" << emoji << "4E" << QByteArray("/D4E\r");
    QTest::newRow("emoji pasted in slave data") << "STxTextBox" << "pasted" << QStringLiteral("~01\U0001F600") << "~01" << QByteArray("/S~01\r");
    QTest::newRow("Latin-1 letter typed, sent as its byte") << "STxTextBox" << "typed" << QStringLiteral("~01\u00e9") << QStringLiteral("~01\u00e9") << QByteArray("/S~01\xe9\r");
}

void TestEntryBox::charactersWithoutAByteAreRefused()
{
    QFETCH(QString, entry);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(QByteArray, sent);

    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    box->clear();
    box->setFocus();
    if (how == QLatin1String("typed")) {
        for (const QChar ch : input) {
            // Key_unknown stands for no key, so the event's text alone is typed. One QChar per
            // press is enough, as the typed rows hold no surrogate pair.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(box, &press);
        }
    } else if (how == QLatin1String("pasted")) {
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(input);
        QApplication::sendEvent(box, &commit);
    }
    QCOMPARE(box->text(), kept);
    // Refused characters must not move the cursor: after the emoji row it stands at 2, not at 4.
    QCOMPARE(box->cursorPosition(), int(kept.size()));

    c.openLink();
    // The address leaves first, as /D, when a master transmit starts; slave data waits for the
    // adapter's request. Either way the first write carries the tested entry.
    if (box == c.form->ui().DstSlaveAddr)
        c.form->model().masterTx();
    else
        c.port->feed("/STR\r");
    QVERIFY(!c.port->writes.isEmpty());
    QCOMPARE(c.port->writes.first(), sent);
}

// A text longer than any command needs is cut at the entry, and the entry
// says so; what is sent is what the entry then shows.
void TestEntryBox::entryLongerThanAnyCommandIsCut_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("how");
    QTest::newRow("40,000 characters pasted in slave data") << "STxTextBox" << "pasted";
    QTest::newRow("set in transmit data") << "MTxTextBox" << "set";
    QTest::newRow("typed one past the bound in own address") << "QuarvAddress" << "typed";
}

void TestEntryBox::entryLongerThanAnyCommandIsCut()
{
    QFETCH(QString, entry);
    QFETCH(QString, how);
    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    // A tip left from the row before would satisfy the visibility check below, so it must be gone
    // first.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    auto *box = c.form->findChild<EntryBox *>(entry);
    QVERIFY(box);
    // This gives 13,333 groups, 39,999 characters. As 1024 is 341 * 3 + 1, the cut falls inside a
    // group and the kept text ends in a lone "~".
    const QString longText = QStringLiteral("~0A").repeated(40000 / 3);
    if (how == QLatin1String("pasted")) {
        box->clear();
        QGuiApplication::clipboard()->setText(longText);
        box->paste();
    } else if (how == QLatin1String("set")) {
        box->setText(longText);
    } else {
        // The text fills the bound exactly, so the key 6 is the one character too many. end(false)
        // moves the cursor without selecting; a selection would be replaced by the key and nothing
        // would be over.
        box->setText(QString(1024, QLatin1Char('0')));
        box->setFocus();
        box->end(false);
        QTest::keyClick(box, Qt::Key_6);
    }
    QCOMPARE(box->text().size(), 1024);
    QVERIFY(longText.startsWith(box->text()) || how == QLatin1String("typed"));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("At most 1024 characters: the rest was not taken."));

    if (entry == QLatin1String("STxTextBox")) {
        c.openLink();
        c.port->feed("/STR\r");
        QCOMPARE(c.port->writes, QList<QByteArray>{"/S" + box->text().toLatin1() + "\r"});
    }
}

QTEST_MAIN(TestEntryBox)
#include "tst_entrybox.moc"
