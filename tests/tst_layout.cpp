/*
 * Holds the console window to written-down values for geometry, fonts, captions, tab order, help
 * messages and accessible names. Each test builds its own ConsoleFixture and looks controls up by
 * object name, so renaming a control breaks its rows. Tests that depend on stacking, focus or
 * drawing first show the window and wait until it is exposed or active. captionsShowWhole() also
 * changes the application's style and the font families used for building, and has to put both
 * back. Adding or removing a control means changing the counts 39 and 20 and the tab order table
 * along with it.
 */
#include "console/HelpTexts.h"
#include "support/ConsoleFixture.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QCommonStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOption>
#include <QLabel>
#include <QtTest>

namespace {
// Searches the window's direct children only and returns null for a name that is not among them.
// The window keeps ownership of the result.
QWidget *child(Form1 &f, const QString &name)
{
    return f.findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
}

// Everything a help button must leave as it was.
QString snapshot(ConsoleFixture &c)
{
    // Joins button states, tags, timers, the repeat flag, the number of writes and the port state
    // into one string, so that a single comparison covers them all. Writes are counted, not
    // compared by content: one more write is enough to show up.
    QStringList parts{c.buttons(), c.tags(), c.timers(), QString::number(c.form->model().autoRepeat()),
                      QString::number(c.port->writes.size()), QString::number(c.port->PortOpen())};
    // The text of each entry is added under its name, so a mismatch shows in the test output which
    // entry changed.
    for (QLineEdit *e : c.form->findChildren<QLineEdit *>())
        parts << e->objectName() + '=' + e->text();
    return parts.join(QLatin1Char('|'));
}

// Names all 29 controls that can take the focus; together with the 10 labels they make the 39
// direct children counted below. The table does not depend on the link: tabOrder() leaves out what
// is disabled at the time.
const char *const kTabOrder[] = {
    "OpenBtn", "CloseBtn", "DataBox", "MasterTxBtn", "AutoRepeat", "ComPortTBx", "MasterRxBtn", "MasterTxRxBtn",
    "StatusBox", "MTxTextBox", "STxTextBox", "CloseHelp", "OpenHelp", "MTxHelp", "MRxHelp", "MTxRxHelp",
    "StatusHelp", "RxDataHelp", "MTxDataHelp", "SlaveTxDataHelp", "UsingComHelp", "QuarvAddress",
    "QuarvsAddressHelp", "DstSlaveAddr", "DstSlaveAddrHelp", "BytesToRead", "BytesToReadHelp", "AutoRepeatHelp",
    "RevisionReportHelp"};
} // namespace

// Functions ending in _data supply the rows for the function of the same name without that ending,
// which then runs once for each row.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void controlsInsideAndApart();
    void windowKeepsItsSize();
    void titleFonts();
    void labels_data();
    void labels();
    void captionsFitTheirControls();
    void captionsShowWhole_data();
    void captionsShowWhole();
    void helpButtonsLieOnTop();
    void tabOrder_data();
    void tabOrder();
    void noAccessKeys();
    void helpTexts_data();
    void helpTexts();
    void accessibleNames_data();
    void accessibleNames();
    void everyControlHasAnAccessibleName();
};

// The layout as a whole: every control lies inside the client area, and none
// overlaps another but a "?" over the control it explains (neighbours share a
// border: 15 twips, one pixel at 96 DPI).
void TestLayout::controlsInsideAndApart()
{
    ConsoleFixture c;
    // The pixel figures below hold only at 96 DPI, so another resolution is reported here and not
    // as a series of wrong positions.
    QCOMPARE(c.form->logicalDpiX(), 96);
    const QRect client(QPoint(0, 0), c.form->size());
    QHash<QString, QString> explains;
    // Maps each help button to the control it explains. A button that explains none gets an empty
    // string, which matches no named control and so excuses no overlap.
    for (const HelpEntry &h : kHelp)
        explains.insert(QString::fromLatin1(h.button), QString::fromLatin1(h.explains ? h.explains : ""));
    const QList<QWidget *> all = c.form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(all.size(), 39);
    for (QWidget *w : all) {
        // Checked first because a control without area would never overlap anything and so would
        // slip through the loops below.
        QVERIFY2(!w->geometry().isEmpty(), qPrintable(w->objectName()));
        QVERIFY2(client.contains(w->geometry()), qPrintable(w->objectName()));
    }
    for (QWidget *a : all) {
        for (QWidget *b : all) {
            const QRect both = a->geometry().intersected(b->geometry());
            // An intersection one pixel wide or high is the shared border. A control at x 16 that
            // is 81 wide ends on column 96; a neighbour starting at 96 shares just that column, so
            // the width is 1.
            if (a == b || both.width() <= 1 || both.height() <= 1)
                continue;
            // Either of the two may be the help button, so the map is asked in both directions.
            const bool helpOverOwn = explains.value(a->objectName()) == b->objectName()
                    || explains.value(b->objectName()) == a->objectName();
            QVERIFY2(helpOverOwn, qPrintable(QStringLiteral("%1 overlaps %2").arg(a->objectName(), b->objectName())));
        }
    }
    // Twips at 96 DPI, 15 to the pixel: the corners of the window's layout.
    QCOMPARE(child(*c.form, QStringLiteral("OpenBtn"))->geometry(), QRect(240 / 15, 1440 / 15, 1215 / 15, 495 / 15));
    QCOMPARE(child(*c.form, QStringLiteral("Label6"))->geometry(), QRect(240 / 15, 0, 6135 / 15, 375 / 15));
    QCOMPARE(child(*c.form, QStringLiteral("DstSlaveAddrHelp"))->geometry(), QRect(5160 / 15, 4680 / 15, 135 / 15, 195 / 15));
}

void TestLayout::windowKeepsItsSize()
{
    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    QCOMPARE(c.form->size(), QSize(6510 / 15, 5160 / 15));
    // With equal minimum and maximum the size is fixed, so the resize to 800 by 600 below has to
    // end at 434 by 344 again.
    QCOMPARE(c.form->minimumSize(), c.form->maximumSize());
    c.form->resize(800, 600);
    QCOMPARE(c.form->size(), QSize(434, 344));
    QCOMPARE(c.form->windowTitle(), QStringLiteral("Skorvel To Quarv/ZT App"));
}

void TestLayout::titleFonts()
{
    ConsoleFixture c;
    for (const char *name : {"Label6", "Label7"}) {
        const QFont f = child(*c.form, name)->font();
        // This is the family asked for, first in the list; the font the machine really draws with
        // may be another.
        QCOMPARE(f.families().value(0), QStringLiteral("MS Sans Serif"));
        QCOMPARE(f.pointSize(), 18);
        QCOMPARE(f.weight(), QFont::Bold);
        QVERIFY(!f.italic() && !f.underline() && !f.strikeOut());
    }
    const QFont other = child(*c.form, "Label1")->font();
    QVERIFY(other.pointSizeF() <= 8.0);
    QCOMPARE(other.weight(), QFont::Normal);
}

void TestLayout::labels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("centred");
    for (const char *name : {"Label1", "Label8", "Label9", "Label10"})
        QTest::newRow(name) << name << false;
    for (const char *name : {"Label2", "Label3", "Label4", "Label5", "Label6", "Label7"})
        QTest::newRow(name) << name << true;
}

void TestLayout::labels()
{
    QFETCH(QString, label);
    QFETCH(bool, centred);
    ConsoleFixture c;
    auto *l = qobject_cast<QLabel *>(child(*c.form, label));
    QVERIFY(l);
    // Both bits are checked, so a label with neither alignment fails as well, whichever way the
    // row expects it.
    QCOMPARE(bool(l->alignment() & Qt::AlignHCenter), centred);
    QCOMPARE(bool(l->alignment() & Qt::AlignLeft), !centred);
    QVERIFY(l->wordWrap());
    // As plain text, a caption containing something like a tag is shown as written and not
    // interpreted.
    QCOMPARE(l->textFormat(), Qt::PlainText);
}

void TestLayout::captionsFitTheirControls()
{
    ConsoleFixture c;
    for (QWidget *w : c.form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The two title labels are left out; titleFonts() looks at their 18-point font.
        if (w->objectName() == QLatin1String("Label6") || w->objectName() == QLatin1String("Label7"))
            continue;
        const QFontMetrics fm(w->font());
        QString text;
        int flags = Qt::TextWordWrap;
        if (auto *l = qobject_cast<QLabel *>(w)) {
            text = l->text();
            // The label's own alignment joins the word wrap, so that the text is measured the way
            // the label lays it out.
            flags |= int(l->alignment());
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            text = b->text();
        } else {
            continue;
        }
        // The text is wrapped at the control's width. Too many lines then exceed the height, and a
        // single word too long to break exceeds the width, so both have to be compared. Only font
        // metrics count here; space taken by the style is left to captionsShowWhole().
        const QRect used = fm.boundingRect(QRect(QPoint(), w->size()), flags, text);
        QVERIFY2(used.width() <= w->width() && used.height() <= w->height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2x%3 in %4 of %5x%6").arg(text).arg(used.width()).arg(used.height())
                                    .arg(w->objectName()).arg(w->width()).arg(w->height())));
    }
}

void TestLayout::helpButtonsLieOnTop()
{
    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    for (CommandButton *help : c.form->ui().helpButtons) {
        const QRect r = help->geometry();
        // childAt() returns the topmost visible child, so the window must be shown first.
        // bottomRight() of a QRect is its last pixel inside, not the one beyond, so all three
        // points belong to the button.
        for (const QPoint &p : {r.center(), r.topLeft(), r.bottomRight()})
            QCOMPARE(c.form->childAt(p), help);
    }
}

void TestLayout::tabOrder_data()
{
    QTest::addColumn<bool>("linkOpen");
    QTest::newRow("operation buttons disabled") << false;
    QTest::newRow("link open: Open disabled") << true;
}

void TestLayout::tabOrder()
{
    QFETCH(bool, linkOpen);
    ConsoleFixture c;
    c.form->show();
    c.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.form.get()));
    QCOMPARE(QApplication::focusWidget(), c.form->ui().OpenBtn);
    // Opening the link disables the Open button, which held the focus. The walk therefore starts
    // from CloseBtn, the first enabled name in the table.
    if (linkOpen) {
        c.openLink();
        c.form->ui().CloseBtn->setFocus();
    }

    QStringList expected;
    // Enabled states are read only now, after the link may have been opened, because that changes
    // which controls the Tab key skips.
    for (const char *name : kTabOrder) {
        QWidget *w = child(*c.form, name);
        if (w->isEnabled())
            expected << name;
    }
    expected << expected.first(); // round to the start again

    QStringList walked{QApplication::focusWidget()->objectName()};
    // With n enabled controls the list has n + 1 names and this loop presses Tab n times; the last
    // press must lead back to the start. Each key goes to whatever has the focus by then, so one
    // wrong step shows in the names that follow.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, expected);
}

void TestLayout::noAccessKeys()
{
    ConsoleFixture c;
    // In a Qt caption an ampersand turns the next letter into a shortcut, so none may appear, not
    // even doubled.
    for (QAbstractButton *b : c.form->findChildren<QAbstractButton *>())
        QVERIFY2(!b->text().contains(QLatin1Char('&')), qPrintable(b->text()));
    for (QLabel *l : c.form->findChildren<QLabel *>())
        QVERIFY2(!l->text().contains(QLatin1Char('&')), qPrintable(l->text()));
}

void TestLayout::helpTexts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("operationRunning");

    // The texts are spelled out here and not taken from kHelp, so a change there fails until it is
    // repeated here. The comparison is exact, down to the line breaks, which are \r\n in some
    // texts and a bare \r in the revision report.
    const char *rows[][2] = {
        {"OpenHelp", "Open link to Quarv/ZT."},
        {"CloseHelp", "Close link to Quarv/ZT."},
        {"MTxHelp", "Send Master Transmit Message."},
        {"MRxHelp", "Send Master Receive Message."},
        {"MTxRxHelp", "Send Master Transmit/Receive Message."},
        {"AutoRepeatHelp", "Auto Repeat Master Operation."},
        {"BytesToReadHelp", "Enter the Number of Bytes to Master Read (0,1,2...100).\r\nZero Length (0) indicates a Variable Length Message."},
        {"StatusHelp", "Displays Current Quarv/ZT Status Information."},
        {"RxDataHelp", "Displays Master or Slave Received Message Data (~00...~FF)."},
        {"MTxDataHelp", "Enter Master Transmit Message Data (~00...~FF)."},
        {"SlaveTxDataHelp", "Enter Slave Transmit Message Data (~00...~FF)."},
        {"UsingComHelp", "Enter Comm Port connected to Quarv (1...9)."},
        {"QuarvsAddressHelp", "Set Quarv/ZT's Own I2C Slave Address (2,4...FE).\r\nQuarv responds to Messages sent to this Address."},
        {"DstSlaveAddrHelp", "Enter Destination I2C Slave Address (0,2,4...FE).\r\nMaster Tx and Rx Messages are sent to this Address."},
        {"RevisionReportHelp",
         "Revision Report (V3, Dated 10-JUL-06):\r\r"
         "10-JUL-06 Add AutoRepeat (25ms) and Retry (500ms) time delay.\r"
         "10-JUL-06 Add AutoRepeat Retry on Quarv/ZT Busy or Arbitration Loss.\r"
         "01-JUN-06 Add delay after sending Reset Command in OpenBtn_Click().\r"
         "05-DEC-02 Add OpenBtn code to clarify MSComm initial properties.\r"
         "04-DEC-02 Created from Skorvel to Quarv (#TRXL-905) application."},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s, link closed", r[0]) << r[0] << r[1] << false;
        QTest::addRow("%s, operation running", r[0]) << r[0] << r[1] << true;
    }
}

void TestLayout::helpTexts()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(bool, operationRunning);

    ConsoleFixture c;
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    // The link is opened and a transmit started before the snapshot is taken, so their writes
    // count as the starting state and only what the click adds can make a difference.
    if (operationRunning) {
        c.openLink();
        c.form->model().masterTx();
    }
    const QString before = snapshot(c);
    QWidget *help = child(*c.form, button);
    QVERIFY(help->isEnabled());
    QTest::mouseClick(help, Qt::LeftButton);
    // Comparing with a list of one also catches a click that shows its message twice.
    QCOMPARE(c.messages->messages, QStringList{text});
    QCOMPARE(snapshot(c), before);
}

void TestLayout::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    // A help button is named "Help: " followed by the name of what it explains, so "Help: Using
    // Com" stands beside "Using Com".
    const char *rows[][2] = {
        {"ComPortTBx", "Using Com"}, {"StatusBox", "Quarv Status"}, {"DataBox", "Master/Slave Rx Data"},
        {"MTxTextBox", "Master Tx Data"}, {"STxTextBox", "Slave Tx Data"}, {"QuarvAddress", "Our Own I2C Slave Address"},
        {"DstSlaveAddr", "Destination I2C Slave Address"}, {"BytesToRead", "Bytes To Read"},
        {"OpenBtn", "Open"}, {"MasterTxRxBtn", "MTxRx"}, {"AutoRepeat", "Auto Repeat"}, {"RevisionReportHelp", "Revision Report"},
        {"OpenHelp", "Help: Open"}, {"AutoRepeatHelp", "Help: Auto Repeat"}, {"MTxDataHelp", "Help: Master Tx Data"},
        {"StatusHelp", "Help: Quarv Status"}, {"UsingComHelp", "Help: Using Com"}, {"DstSlaveAddrHelp", "Help: Destination I2C Slave Address"},
    };
    for (const auto &r : rows)
        QTest::newRow(r[0]) << r[0] << r[1];
}

void TestLayout::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    ConsoleFixture c;
    c.form->show();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(child(*c.form, control));
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
}

void TestLayout::everyControlHasAnAccessibleName()
{
    ConsoleFixture c;
    c.form->show();
    int checked = 0;
    for (QWidget *w : c.form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        // A name made of blanks alone counts as missing.
        QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
        ++checked;
    }
    // Without the count the test would pass on an empty list of children.
    QCOMPARE(checked, 39);
}

// The ink a button's caption leaves when the button is drawn at the given size.
int captionInk(QPushButton *button, const QSize &size)
{
    // The size is put back at the end because the caller measures the same button twice and takes
    // its own size for the second drawing.
    const QSize kept = button->size();
    auto render = [&](const QString &text) {
        const QString caption = button->text();
        button->setText(text);
        button->resize(size);
        // Taken from the button after the resize and not from the parameter, as size limits on the
        // button could have changed the result. A new QImage has undefined pixels, so it is filled
        // before drawing.
        QImage image(button->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        button->render(&image);
        button->setText(caption);
        return image;
    };
    const QString caption = button->text();
    const QImage with = render(caption);
    // Drawn once more without a caption: frame and background are the same in both images and
    // cancel out, which leaves the caption alone.
    const QImage without = render(QString());
    button->resize(kept);
    int ink = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            // Grey differences are summed, not pixels counted, so a half-covered edge pixel weighs
            // less than a full one. The sum fits an int easily: the Open button at three times its
            // size is 243 by 99 pixels, at most about 6.1 million.
            const int d = qAbs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y)));
            ink += d;
        }
    }
    return ink;
}

// A themed style's push button keeps its caption further from the edge than
// its frame: Windows' own theme leaves a 9-pixel button 1 pixel for it.
class WideContentMargins : public QCommonStyle
{
public:
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        // Four pixels go on each side, so a help button of 9 by 13 keeps 1 by 5 for its "?". A
        // button that trusted this rectangle to draw its caption would lose most of it.
        if (element == SE_PushButtonContents)
            return option->rect.adjusted(4, 4, -4, -4);
        return QCommonStyle::subElementRect(element, option, widget);
    }
};

// With the fonts of another machine (the window's families resolving to
// another one) or a style with wide margins, every button still shows its
// caption whole: drawn at its own size it leaves as much ink as drawn in a
// button three times as wide and high.
void TestLayout::captionsShowWhole_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("wideMargins");
    for (const char *family : {"Liberation Sans", "DejaVu Sans"}) {
        QTest::addRow("%s", family) << family << false;
        QTest::addRow("%s, wide content margins", family) << family << true;
    }
}

void TestLayout::captionsShowWhole()
{
    QFETCH(QString, family);
    QFETCH(bool, wideMargins);
    // A missing font says nothing about the window, so the row is skipped, not failed.
    if (!QFontDatabase::hasFamily(family))
        QSKIP("this machine does not have that font");
    // Only the name is kept, because setStyle() deletes the style it replaces. It also takes
    // ownership of the new one.
    const QString appStyle = QApplication::style()->name();
    if (wideMargins)
        QApplication::setStyle(new WideContentMargins);
    // The style belongs to the whole application and a failed check returns from the middle of the
    // test, so a guard restores it on every way out. Declared before the fixture, it runs after
    // the window is gone.
    const auto restore = qScopeGuard([&] {
        if (wideMargins)
            QApplication::setStyle(appStyle);
    });
    // The families must be set before the fixture builds its window. They are put back right after
    // it, before any check can return, so later windows get the default fonts.
    Form1Build::useFontFamilies({family});
    ConsoleFixture c;
    Form1Build::useFontFamilies(Form1Build::defaultFontFamilies());
    c.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.form.get()));
    // Makes sure the family was really used; otherwise the row would pass or fail on some other
    // font.
    QCOMPARE(QFontInfo(c.form->ui().OpenBtn->font()).family(), family);

    int checked = 0;
    for (QPushButton *b : c.form->findChildren<QPushButton *>()) {
        // At three times the size a help button is 27 by 39 and keeps 19 by 31 even with the wide
        // margins, room enough to serve as the measure of the whole caption.
        const int whole = captionInk(b, 3 * b->size());
        QVERIFY(whole > 0);
        const int shown = captionInk(b, b->size());
        // A tenth may be missing: if the large drawing gives 1000, the real size has to give at
        // least 900. The check that the large one is above 0 keeps an empty caption from passing
        // and the division in the message valid.
        QVERIFY2(shown >= whole * 0.9, qPrintable(QStringLiteral("%1 (\"%2\" in %3 x %4 px) shows %5 of its caption's ink")
                                                          .arg(b->objectName(), b->text()).arg(b->width()).arg(b->height())
                                                          .arg(double(shown) / whole, 0, 'f', 2)));
        ++checked;
    }
    // The 5 command buttons and the 15 help buttons; the Auto Repeat box is not a QPushButton and
    // is not measured.
    QCOMPARE(checked, 20);
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
