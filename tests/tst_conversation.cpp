/*
 * Tests the window that lists the traffic of a PtySimulator, one line for each transcript entry.
 * Some tests feed it directly through format() or add(); others attach it to a simulator and let a
 * console window, or a second thread, produce the traffic. Lines reach the text view with a delay,
 * so the tests wait for a line count or a text before they compare. Several checks cut lines at
 * fixed columns: the time takes 12 characters, the direction starts at 14 and the wire text at 24.
 */
#include "ConversationWindow.h"
#include "support/SimBench.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

#include <atomic>
#include <thread>

using Entry = PtySimulator::TranscriptEntry;
// Lets the entry kind be a column type of the test table and be fetched again by QFETCH.
Q_DECLARE_METATYPE(Entry::Kind)

// The demo's second window: what the simulated adapter receives and sends,
// with times and meanings, in the order it happened.
class TestConversation : public QObject
{
    Q_OBJECT

private slots:
    void lineForEachMessage_data();
    void lineForEachMessage();
    void followsTheConsoleInOrder();
    void showsWhatTheAdapterSaysOnItsOwn();
    void eitherMayGoFirst();
    void selectableAndCopyable();
    void followsTheNewestLineUnlessScrolledBack();
};

void TestConversation::lineForEachMessage_data()
{
    QTest::addColumn<Entry::Kind>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("line");

    using K = Entry::Kind;
    // The expected line fixes the layout: time, two blanks, the direction padded to 10 characters,
    // the wire text padded to 22, then the meaning from column 46. Tests below and other readers
    // of these lines cut at 14 and 24, so a change of widths has to be made there too.
    QTest::newRow("reset character") << K::Command << QByteArray("\x12") << "09:05:03.007  received  <DC2>                 reset";
    QTest::newRow("own address") << K::Command << QByteArray("/I6E\r") << "09:05:03.007  received  /I6E<CR>              own address 6E";
    QTest::newRow("open") << K::Command << QByteArray("/O\r") << "09:05:03.007  received  /O<CR>                open the link";
    QTest::newRow("destination") << K::Command << QByteArray("/D4E\r") << "09:05:03.007  received  /D4E<CR>              destination 4E";
    QTest::newRow("master transmit") << K::Command << QByteArray("/T~00~01~02\r") << "09:05:03.007  received  /T~00~01~02<CR>       master transmit ~00~01~02";
    QTest::newRow("master transmit of nothing") << K::Command << QByteArray("/T\r") << "09:05:03.007  received  /T<CR>                master transmit of no bytes";
    QTest::newRow("transmit then receive") << K::Command << QByteArray("/*T~00\r") << "09:05:03.007  received  /*T~00<CR>            master transmit ~00, then receive";
    QTest::newRow("receive one byte") << K::Command << QByteArray("/R1\r") << "09:05:03.007  received  /R1<CR>               master receive of 1 byte";
    QTest::newRow("receive eight") << K::Command << QByteArray("/R8\r") << "09:05:03.007  received  /R8<CR>               master receive of 8 bytes";
    QTest::newRow("slave data") << K::Command << QByteArray("/S~00\r") << "09:05:03.007  received  /S~00<CR>             slave transmit data ~00";
    QTest::newRow("close") << K::Command << QByteArray("/C\r") << "09:05:03.007  received  /C<CR>                close the link";
    // Control bytes with a name are shown by it, such as <DC2> and <CR>; byte 1 appears as its two
    // hex digits. Text that matches no command still gets a line, with a fixed remark as its
    // meaning.
    QTest::newRow("noise") << K::Command << QByteArray("x\x01\r") << "09:05:03.007  received  x<01><CR>             not a command of the adapter";
    QTest::newRow("link open") << K::Answer << QByteArray("/OCC\r") << "09:05:03.007  answered  /OCC<CR>              Quarv/ZT Link Open";
    QTest::newRow("receive with data") << K::Answer << QByteArray("/MRC~FF\r") << "09:05:03.007  answered  /MRC~FF<CR>           I2C Master Rx Complete: ~FF";
    // The same /I opens a command in the own address row and a status here, so the kind of the
    // entry matters as well as its text.
    QTest::newRow("busy") << K::Answer << QByteArray("/I81\r") << "09:05:03.007  answered  /I81<CR>              Quarv/ZT Busy";
    QTest::newRow("slave data from the bus") << K::Event << QByteArray("/SRC~01~02\r") << "09:05:03.007  sent      /SRC~01~02<CR>        Slave Rx Data = ~01~02";
    QTest::newRow("general call") << K::Event << QByteArray("/GRC~7F\r") << "09:05:03.007  sent      /GRC~7F<CR>           Gen. Call Slave Rx Data = ~7F";
    QTest::newRow("slave transmit request") << K::Event << QByteArray("/STR\r") << "09:05:03.007  sent      /STR<CR>              Slave Tx Request";
    QTest::newRow("unknown code") << K::Event << QByteArray("/ZZZ\r") << "09:05:03.007  sent      /ZZZ<CR>              no answer the console knows";
}

void TestConversation::lineForEachMessage()
{
    QFETCH(Entry::Kind, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, line);
    // Hour, minute, second and millisecond are all small, so missing zero padding would show:
    // 9:5:3.7 must come out as 09:05:03.007.
    const QDateTime at(QDate(2026, 12, 24), QTime(9, 5, 3, 7));
    // The entry's own time stamp is 0 because the printed time comes from the second argument.
    QCOMPARE(ConversationWindow::format({kind, text, 0}, at), line);
}

void TestConversation::followsTheConsoleInOrder()
{
    SimBench b;
    ConversationWindow conversation;
    // Attached before the console opens the link, since the expected list starts with the very
    // first bytes the console sends, the three reset characters.
    conversation.attach(*b.sim);
    conversation.show();
    const QTime before = QTime::currentTime();
    QVERIFY2(b.open(), qPrintable(b.messages->messages.join(QLatin1Char('|')) + b.form->ui().StatusBox->text()));
    QTest::mouseClick(b.form->ui().MasterTxBtn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->ui().StatusBox->text(), QStringLiteral("<</MTC I2C Master Tx Complete>>"), 2000);
    QByteArray request;
    // The lambda fills request by reference and the next statement sends it, so this relies on
    // configure() having run the lambda by the time it returns.
    b.sim->configure([&](AdapterModel &m) { request = m.slaveTransmitRequest(); });
    b.sim->send(request);
    // Twelve lines are expected, and the plain text has line breaks only between them, hence 11.
    QTRY_VERIFY2_WITH_TIMEOUT(conversation.lines()->toPlainText().count(QLatin1Char('\n')) >= 11,
                              qPrintable(conversation.lines()->toPlainText()), 2000);
    const QTime after = QTime::currentTime();

    const QStringList lines = conversation.lines()->toPlainText().split(QLatin1Char('\n'));
    const QStringList expected{"received  <DC2>", "received  <DC2>", "received  <DC2>", "received  /I6E<CR>",
                               "received  /O<CR>", "answered  /OCC<CR>", "received  /D4E<CR>", "received  /T~00~01~02<CR>",
                               "answered  /MTC<CR>", "sent      /STR<CR>", "received  /S~00~01~02<CR>", "answered  /STC<CR>"};
    QCOMPARE(lines.size(), expected.size());
    // The lower bound starts 1 ms before the test and the upper bound ends 1 ms after it, which
    // leaves room for rounding to whole milliseconds.
    QTime previous = before.addMSecs(-1);
    for (int i = 0; i < lines.size(); ++i) {
        // Column 14 is where the direction starts. Only the beginning is compared, so the meaning
        // at the end of the line is left to the format test.
        QVERIFY2(lines[i].mid(14).startsWith(expected[i]), qPrintable(lines[i]));
        const QTime at = QTime::fromString(lines[i].left(12), QStringLiteral("HH:mm:ss.zzz"));
        // Each time must be no earlier than that of the line before, so this checks the order of
        // the stamps as well as their range.
        QVERIFY2(at.isValid() && at >= previous && at <= after.addMSecs(1), qPrintable(lines[i]));
        previous = at;
    }
}

// Messages from the other bus master come on passes of the simulator that
// carry nothing else: each must show, as must the answers they lead to.
void TestConversation::showsWhatTheAdapterSaysOnItsOwn()
{
    SimBench b;
    ConversationWindow conversation;
    conversation.attach(*b.sim);
    QVERIFY2(b.open(), qPrintable(b.messages->messages.join(QLatin1Char('|')) + b.form->ui().StatusBox->text()));
    QTRY_VERIFY_WITH_TIMEOUT(conversation.lines()->toPlainText().contains(QLatin1String("/OCC")), 2000);
    // Recording starts once the link is open, so the /OCC already shown is not in the record. The
    // comparison below therefore uses only the tail of what the window shows.
    b.sim->recordSent(true);
    b.sim->setBusEvents(40);
    // Three kinds in turn (slave data, general call, slave transmit request): two rounds.
    QTRY_VERIFY2_WITH_TIMEOUT(conversation.lines()->toPlainText().count(QLatin1String("/STR<CR>")) >= 2,
                              qPrintable(conversation.lines()->toPlainText()), 3000);
    // Stops the other master before the record and the window are read, so that both can come to
    // rest at the same last message.
    b.sim->setBusEvents(0);
    QTest::qWait(100); // an answer to the last request may still be on its way

    QStringList wire;
    for (const auto &chunk : b.sim->sentChunks())
        wire << QString::fromLatin1(chunk.bytes);
    // The chunks are joined before they are cut at CR, so a message split over two chunks still
    // counts as one. The empty piece after the last CR is dropped.
    QStringList said = wire.join(QString()).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    // Two rounds of three kinds give at least six messages, with the adapter's answers on top.
    QVERIFY2(said.size() >= 6, qPrintable(said.join(QLatin1Char('|'))));
    QStringList shown;
    for (const QString &line : conversation.lines()->toPlainText().split(QLatin1Char('\n'))) {
        // The ten characters from column 14 hold the padded direction. Lines marked "received" are
        // left out because the record holds only what the simulator sent.
        const QString what = line.mid(14, 10).trimmed();
        if (what == QLatin1String("sent") || what == QLatin1String("answered"))
            shown << line.mid(24).section(QLatin1String("<CR>"), 0, 0);
    }
    // Also keeps the start index in the next comparison from going negative.
    QVERIFY2(shown.size() >= said.size(), qPrintable(shown.join(QLatin1Char('|'))));
    // With nine lines shown and eight recorded, for example, the comparison starts at index 1 and
    // skips the /OCC from before the recording.
    QCOMPARE(shown.mid(shown.size() - said.size()), said);
    for (const char *kind : {"/SRC", "/GRC", "/STR", "/STC"})
        QVERIFY2(said.filter(QLatin1String(kind)).size() >= 1, kind);
}

// The simulator's thread may be sending while the window goes, or the
// simulator may go first: neither order may touch what is gone.
void TestConversation::eitherMayGoFirst()
{
    for (const bool windowFirst : {true, false}) {
        auto sim = std::make_unique<PtySimulator>();
        auto conversation = std::make_unique<ConversationWindow>();
        conversation->attach(*sim);
        // Written by this thread while the sender reads it, hence atomic.
        std::atomic<bool> stop{false};
        PtySimulator *talking = sim.get();
        std::thread sender([&] {
            while (!stop)
                talking->send("/STR\r");
        });
        // Waits for a first line, so that delivery from the sender's thread to the window is known
        // to be running before either object is destroyed.
        QTRY_VERIFY(!conversation->lines()->toPlainText().isEmpty());
        if (windowFirst) {
            // The sender is still calling send() here. The wait after it runs the event loop, so a
            // delivery still queued for the destroyed window would be handled now and show itself.
            conversation.reset();
            QTest::qWait(20); // the sender goes on meanwhile
        }
        stop = true;
        // The thread uses a plain pointer to the simulator, so it has to end before the simulator
        // is destroyed. In the second round the simulator then goes while the window is still
        // attached; in the first the window is already gone and the last reset does nothing.
        sender.join();
        sim.reset();
        conversation.reset();
    }
}

void TestConversation::selectableAndCopyable()
{
    ConversationWindow conversation;
    conversation.add({Entry::Kind::Command, "/O\r", PtySimulator::nowNs()});
    conversation.add({Entry::Kind::Answer, "/OCC\r", PtySimulator::nowNs()});
    // An empty document already counts as one block, so 2 means both entries have arrived and no
    // blank line trails them.
    QTRY_COMPARE(conversation.lines()->blockCount(), 2);
    QPlainTextEdit *lines = conversation.lines();
    QVERIFY(lines->isReadOnly());
    // Read-only alone would not be enough, as a read-only view can also refuse selection; mouse
    // and keyboard selection are separate flags.
    QVERIFY(lines->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(lines->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    lines->selectAll();
    lines->copy();
    QCOMPARE(QApplication::clipboard()->text(), lines->toPlainText());
    QVERIFY(QApplication::clipboard()->text().contains(QLatin1String("answered  /OCC<CR>")));
    // Typing changes nothing.
    lines->setFocus();
    QTest::keyClicks(lines, "xyz");
    QCOMPARE(lines->blockCount(), 2);
    QVERIFY(!lines->toPlainText().contains(QLatin1String("xyz")));
}

void TestConversation::followsTheNewestLineUnlessScrolledBack()
{
    ConversationWindow conversation;
    conversation.resize(400, 200);
    conversation.show();
    // The scroll range depends on the laid-out size of the view, so the window must really be on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&conversation));
    for (int i = 0; i < 200; ++i)
        conversation.add({Entry::Kind::Event, "/STR\r", PtySimulator::nowNs()});
    QTRY_COMPARE(conversation.lines()->blockCount(), 200);
    QScrollBar *bar = conversation.lines()->verticalScrollBar();
    // Without lines beyond the visible area, value and maximum would both be 0 and the next check
    // would prove nothing.
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    bar->setValue(0); // the reader looks back
    conversation.add({Entry::Kind::Event, "/STR\r", PtySimulator::nowNs()});
    // The new line must have arrived before the position is checked, otherwise the bar would be at
    // 0 simply because nothing had happened yet.
    QTRY_COMPARE(conversation.lines()->blockCount(), 201);
    QCOMPARE(bar->value(), 0);

    // Hours of Auto Repeat keep only the newest lines.
    for (int i = 0; i < ConversationWindow::kMaxLines; ++i)
        conversation.add({Entry::Kind::Event, "/STR\r", PtySimulator::nowNs()});
    // 201 lines were there and kMaxLines more were added, so the count can stand at the limit only
    // if 201 lines were dropped.
    QTRY_COMPARE(conversation.lines()->blockCount(), ConversationWindow::kMaxLines);
}

// Widgets and the clipboard need a full QApplication, which the guiless variant of this macro does
// not create.
QTEST_MAIN(TestConversation)
#include "tst_conversation.moc"
