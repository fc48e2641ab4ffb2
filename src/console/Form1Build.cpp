#include "Form1Build.h"

#include "Controls.h"
#include "HelpTexts.h"
#include "Layout.h"
#include "MessagePresenter.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdio>
#include <cstring>

namespace Form1Build {

namespace {

struct LabelSpec
{
    const char *name;
    const char *caption;
    Qt::Alignment alignment;
    bool title;
};

constexpr LabelSpec kLabels[] = {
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
    static QStringList families = defaultFontFamilies();
    return families;
}

bool isTitle(const QWidget *w)
{
    for (const LabelSpec &spec : kLabels) {
        if (spec.title && w->objectName() == QLatin1String(spec.name))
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

    for (const LabelSpec &row : kLabels) {
        auto *label = new QLabel(QString::fromLatin1(row.caption), window);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setAlignment(row.alignment | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        c.labels.push_back(label);
    }

    for (const HelpEntry &help : kHelp) {
        const bool revision = std::strcmp(help.button, "RevisionReportHelp") == 0;
        c.helpButtons.push_back(button(help.button, revision ? "Revision Report" : "?"));
    }
}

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
        if (help.explains)
            button->setAccessibleName(QStringLiteral("Help: ") + control(window, help.explains)->accessibleName());
    }
}

void fitControlFont(QWidget *window, const Form1Controls &c)
{
    // The largest size up to 8 points at which every caption fits its control;
    // fonts differ from machine to machine.
    QFont font = controlFont(kMaxControlPoints);
    for (qreal points = kMaxControlPoints; points >= kMinControlPoints; points -= 0.5) {
        font = controlFont(points);
        bool fits = true;
        for (QWidget *w : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!isTitle(w) && !captionFits(w, font)) {
                fits = false;
                break;
            }
        }
        if (fits)
            break;
    }
    window->setFont(font);
    const QFont title = titleFont();
    for (QLabel *label : c.labels) {
        if (isTitle(label))
            label->setFont(title);
    }
}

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

bool captionFits(const QWidget *control, const QFont &font)
{
    const QFontMetricsF fm(font);
    const QRectF box(QPointF(0, 0), QSizeF(control->size()));
    const QStyle *style = control->style();
    if (auto *label = qobject_cast<const QLabel *>(control)) {
        const QRectF used = fm.boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text());
        return used.width() <= box.width() && used.height() <= box.height();
    }
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check)
                + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
        return indicator + fm.horizontalAdvance(check->text()) <= box.width() && fm.height() <= box.height();
    }
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        if (fm.horizontalAdvance(button->text()) + 2 * frame > box.width())
            return false;
        // The caption's ink where the style draws it, centred in the button's
        // contents, must lie inside the frame: a font with a tall line would
        // otherwise lose the top of a "?" in a 13-pixel button.
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = box.toRect();
        option.text = button->text();
        option.fontMetrics = QFontMetrics(font);
        const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect line = style->itemTextRect(QFontMetrics(font), contents, Qt::AlignCenter, true, button->text());
        const QRectF ink = fm.tightBoundingRect(button->text()).translated(line.left(), line.top() + fm.ascent());
        return box.adjusted(frame, frame, -frame, -frame).contains(ink);
    }
    return true;
}

QWidget *control(const QWidget *window, const char *name)
{
    auto *w = window->findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!w)
        qFatal("The window has no control named \"%s\"", name);
    return w;
}

Form1Controls build(QWidget *window)
{
    Form1Controls c;
    createControls(window, c);
    describeControls(window, c);
    placeControls(window, c);
    return c;
}

} // namespace Form1Build
