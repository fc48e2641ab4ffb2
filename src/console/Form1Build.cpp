/*
 * Builds the console window's controls from tables and fits their fonts to the space they have.
 * build() creates the controls under fixed object names, gives them accessible names and
 * descriptions, then places them; the later steps find controls by those names, so the tables must
 * spell them alike. Placing comes before choosing the font, because a caption is tested against
 * its control's size. That test measures labels and the check box, and draws push buttons off
 * screen to compare ink. The font families are one list shared by the whole program, read each
 * time a window is built.
 */
#include "Form1Build.h"

#include "Controls.h"
#include "HelpTexts.h"
#include "Layout.h"
#include "MessagePresenter.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Form1Build {

namespace {

// One caption label. A title row gets the large bold font and takes no part in the choice of the
// controls' font.
struct LabelRow
{
    const char *name;
    const char *caption;
    Qt::Alignment alignment;
    bool title;
};

constexpr LabelRow kLabels[] = {
    {"Label1", "Using Com:", Qt::AlignLeft, false},
    {"Label2", "Quarv Status:", Qt::AlignHCenter, false},
    {"Label3", "Master/Slave Rx Data:", Qt::AlignHCenter, false},
    {"Label4", "Master Tx Data:", Qt::AlignHCenter, false},
    {"Label5", "Slave Tx Data:", Qt::AlignHCenter, false},
    {"Label6", "Quarv/ZT", Qt::AlignHCenter, true},
    {"Label7", "Sample Skorvel Application", Qt::AlignHCenter, true},
    {"Label8", "Our Own I2C Slave Address:", Qt::AlignLeft, false},
    {"Label9", "Destination I2C Slave Address:", Qt::AlignLeft, false},
    {"Label10", "Bytes To Read:", Qt::AlignLeft, false},
};

// Entries and display lines are named by their labels, for screen readers.
constexpr const char *kLabelled[][2] = {
    {"ComPortTBx", "Label1"}, {"StatusBox", "Label2"}, {"DataBox", "Label3"}, {"MTxTextBox", "Label4"},
    {"STxTextBox", "Label5"}, {"QuarvAddress", "Label8"}, {"DstSlaveAddr", "Label9"}, {"BytesToRead", "Label10"},
};

// The layout's own font first, then the closest of what the machine may have.
QStringList &fontFamilies()
{
    // Made on first use and handed out by reference, so useFontFamilies() can replace it; windows
    // already built keep the font they were given.
    static QStringList families = defaultFontFamilies();
    return families;
}

bool isTitle(const QWidget *w)
{
    for (const LabelRow &row : kLabels) {
        if (row.title && w->objectName() == QLatin1String(row.name))
            return true;
    }
    return false;
}

void createControls(QWidget *window, Form1Controls &c)
{
    auto button = [window](const char *name, const char *caption) {
        auto *b = new CommandButton(QString::fromLatin1(caption), window);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    auto entry = [window](const char *name, const char *text) {
        auto *e = new EntryBox(QString::fromLatin1(text), window);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto display = [window](const char *name, const char *text) {
        auto *t = new TextBox(QString::fromLatin1(text), window);
        t->setObjectName(QString::fromLatin1(name));
        return t;
    };

    c.OpenBtn = button("OpenBtn", "Open");
    c.CloseBtn = button("CloseBtn", "Close");
    c.MasterTxBtn = button("MasterTxBtn", "MTx");
    c.MasterRxBtn = button("MasterRxBtn", "MRx");
    c.MasterTxRxBtn = button("MasterTxRxBtn", "MTxRx");
    for (CommandButton *b : {c.MasterTxBtn, c.MasterRxBtn, c.MasterTxRxBtn, c.CloseBtn})
        b->setEnabled(false);

    c.AutoRepeat = new QCheckBox(QStringLiteral("Auto Repeat"), window);
    c.AutoRepeat->setObjectName(QStringLiteral("AutoRepeat"));
    c.AutoRepeat->setChecked(false);

    c.ComPortTBx = entry("ComPortTBx", "1");
    c.QuarvAddress = entry("QuarvAddress", "6E");
    c.DstSlaveAddr = entry("DstSlaveAddr", "4E");
    c.BytesToRead = entry("BytesToRead", "1");
    c.MTxTextBox = entry("MTxTextBox", "~00~01~02");
    c.STxTextBox = entry("STxTextBox", "~00~01~02");
    c.StatusBox = display("StatusBox", "<<Quarv/ZT Link Closed>>");
    c.DataBox = display("DataBox", "");

    for (const LabelRow &row : kLabels) {
        auto *label = new QLabel(QString::fromLatin1(row.caption), window);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setAlignment(row.alignment | Qt::AlignTop);
        // captionFits() measures labels with wrapping too; the two must agree, or a font would be
        // judged on lines the label does not draw.
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        c.labels.push_back(label);
    }

    for (const HelpEntry &help : kHelp) {
        const bool revision = std::strcmp(help.button, "RevisionReportHelp") == 0;
        c.helpButtons.push_back(button(help.button, revision ? "Revision Report" : "?"));
    }
}

// The order of the steps matters: labelled boxes and buttons get their names first, then help
// buttons borrow the name of what they explain. The one for ComPortTBx thus becomes "Help: Using
// Com", from the label "Using Com:", and the one for OpenBtn becomes "Help: Open".
void describeControls(QWidget *window, const Form1Controls &c)
{
    for (const auto &pair : kLabelled) {
        auto *label = qobject_cast<QLabel *>(control(window, pair[1]));
        QString name = label->text();
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        control(window, pair[0])->setAccessibleName(name);
        label->setBuddy(control(window, pair[0]));
    }
    for (QLabel *label : c.labels)
        label->setAccessibleName(label->text());
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->setAccessibleName(b->text());

    for (const HelpEntry &help : kHelp) {
        QWidget *button = control(window, help.button);
        button->setAccessibleDescription(toDisplayLines(QString::fromLatin1(help.text)));
        // RevisionReportHelp has null here and keeps its caption as its name.
        if (help.explains)
            button->setAccessibleName(QStringLiteral("Help: ") + control(window, help.explains)->accessibleName());
    }
}

// Stops at the first control that refuses the font, which keeps the costly drawing of buttons for
// fonts that pass all the rest.
bool everyCaptionFits(QWidget *window, const QFont &font, bool drawnWhole)
{
    const auto fits = [&](const QWidget *w) { return drawnWhole ? captionFits(w, font) : captionMeasuresWithin(w, font); };
    // Buttons last: their captions are drawn to be checked, the others only measured.
    std::vector<const QWidget *> buttons;
    for (const QWidget *w : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (isTitle(w))
            continue;
        if (qobject_cast<const QPushButton *>(w))
            buttons.push_back(w);
        else if (!fits(w))
            return false;
    }
    return std::all_of(buttons.cbegin(), buttons.cend(), fits);
}

void fitControlFont(QWidget *window, const Form1Controls &c)
{
    // The largest size up to 8 points at which every caption fits its control,
    // in the first family that has one; fonts differ from machine to machine
    // (a bitmap font may come in one size only).
    // Where the style draws no caption whole in any of them, the font whose
    // captions measure within their controls stands.
    const QStringList families = fontFamilies();
    // Stands when neither pass finds a fit: the smallest size, with the full family list.
    QFont chosen = controlFont(kMinControlPoints);
    bool found = false;
    // The first pass wants button captions drawn whole, the second only measured and with the full
    // family list alone. Once found is set no loop tries another font, so the second pass searches
    // only after the first has failed.
    for (const bool drawnWhole : {true, false}) {
        for (int first = 0; first < (drawnWhole ? families.size() : 1) && !found; ++first) {
            // Tries 8, 7.5, 7, 6.5 and 6 points; halves are exact in floating point, so 6 itself
            // is not missed.
            for (qreal points = kMaxControlPoints; points >= kMinControlPoints && !found; points -= 0.5) {
                QFont font = controlFont(points);
                // Puts the family being tried at the front and leaves the later ones as fallbacks:
                // first = 2 gives the list from its third name on.
                font.setFamilies(families.mid(first));
                if (everyCaptionFits(window, font, drawnWhole)) {
                    chosen = font;
                    found = true;
                }
            }
        }
    }
    // Children without a font of their own inherit this one; the titles get theirs afterwards.
    window->setFont(chosen);
    const QFont title = titleFont();
    for (QLabel *label : c.labels) {
        if (isTitle(label))
            label->setFont(title);
    }
}

// Each row of kLayout is looked up by name, scaled from twips to pixels by the window's resolution
// and, if its widget can take focus, linked to the one before it, so the table's order is the tab
// order.
void placeControls(QWidget *window, const Form1Controls &c)
{
    const double dpiX = window->logicalDpiX();
    const double dpiY = window->logicalDpiY();
    QWidget *previous = nullptr;
    for (const Placement &place : kLayout) {
        QWidget *widget = control(window, place.name);
        widget->setGeometry(twipsToPixels(place.left, dpiX), twipsToPixels(place.top, dpiY),
                            twipsToPixels(place.width, dpiX), twipsToPixels(place.height, dpiY));
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
    fitControlFont(window, c);

    // Each "?" lies over the control it explains and must stay clickable.
    for (CommandButton *help : c.helpButtons)
        help->raise();
    window->setFixedSize(twipsToPixels(kClientWidthTwips, dpiX), twipsToPixels(kClientHeightTwips, dpiY));
}

// The ink a caption leaves in a button of that size drawn by the button's style.
qint64 captionInk(const QPushButton *like, const QFont &font, const QSize &size)
{
    CommandButton probe(QString(), nullptr); // drawn as the form draws its own
    probe.setStyle(like->style());
    probe.setFont(font);
    probe.resize(size);
    auto draw = [&](const QString &text) {
        probe.setText(text);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        probe.render(&image);
        return image;
    };
    // Drawing the button with and without its text and summing the grey differences cancels the
    // bevel and background, leaving the caption alone.
    const QImage with = draw(like->text());
    const QImage without = draw(QString());
    qint64 ink = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            ink += qAbs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y)));
    }
    return ink;
}

// Whether the style draws the whole caption inside the button: as much ink as
// in a button three times as wide and high. A font with a tall line would
// otherwise lose the top of a "?" in a 13-pixel button.
bool captionDrawnWhole(const QPushButton *button, const QFont &font)
{
    // Each answer costs four renderings, and building another window asks about the same captions
    // again, so answers are kept for the program's life.
    static QHash<QString, bool> known; // by caption, size, style and font
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                                .arg(button->text())
                                .arg(button->width())
                                .arg(button->height())
                                .arg(quintptr(button->style()))
                                .arg(font.toString());
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    const qint64 whole = captionInk(button, font, 3 * button->size());
    const qint64 shown = captionInk(button, font, button->size());
    // At least nine tenths of the ink must be there: of 2000, 1800 passes and 1799 does not. The
    // factors keep the comparison in whole numbers. A caption that leaves no ink at all fails.
    const bool drawnWhole = whole > 0 && shown * 10 >= whole * 9;
    known.insert(key, drawnWhole);
    return drawnWhole;
}

} // namespace

QStringList defaultFontFamilies()
{
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
            QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
}

void useFontFamilies(const QStringList &families)
{
    fontFamilies() = families;
}

QFont controlFont(qreal points)
{
    QFont font;
    font.setFamilies(fontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

QFont titleFont()
{
    QFont font = controlFont(kTitlePoints);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

namespace {
int buttonFrame(const QPushButton *button)
{
    return button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
}

bool captionNarrowEnough(const QPushButton *button, const QFontMetricsF &fm)
{
    // A frame is allowed for on each side: with a frame of 2, a 9-pixel button has 5 pixels for
    // its caption.
    return fm.horizontalAdvance(button->text()) + 2 * buttonFrame(button) <= button->width();
}
} // namespace

// Only a push button is judged differently here; the rest go to captionFits(), which measures them
// anyway. Cap height leaves out the font's room for accents and descenders, so a small button is
// not refused for empty space.
bool captionMeasuresWithin(const QWidget *control, const QFont &font)
{
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        const QFontMetricsF fm(font);
        return captionNarrowEnough(button, fm) && fm.capHeight() + 2 * buttonFrame(button) <= control->height();
    }
    return captionFits(control, font);
}

bool captionFits(const QWidget *control, const QFont &font)
{
    const QFontMetricsF fm(font);
    const QRectF box(QPointF(0, 0), QSizeF(control->size()));
    const QStyle *style = control->style();
    if (auto *label = qobject_cast<const QLabel *>(control)) {
        // Wraps the text within the box as the label will; the result outgrows the box when a word
        // is too wide or the lines are too many.
        const QRectF used = fm.boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text());
        return used.width() <= box.width() && used.height() <= box.height();
    }
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check)
                + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
        return indicator + fm.horizontalAdvance(check->text()) <= box.width() && fm.height() <= box.height();
    }
    // The cheap width test goes first, so a caption that is too wide is never drawn.
    if (auto *button = qobject_cast<const QPushButton *>(control))
        return captionNarrowEnough(button, fm) && captionDrawnWhole(button, font);
    // Other widgets, such as the entries, have no caption to fit.
    return true;
}

QWidget *control(const QWidget *window, const char *name)
{
    auto *w = window->findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!w)
        qFatal("The window has no control named \"%s\"", name);
    return w;
}

// Controls must be created and named before the other two steps look them up. The returned
// pointers own nothing: window is the controls' parent and deletes them.
Form1Controls build(QWidget *window)
{
    Form1Controls c;
    createControls(window, c);
    describeControls(window, c);
    placeControls(window, c);
    return c;
}

} // namespace Form1Build
