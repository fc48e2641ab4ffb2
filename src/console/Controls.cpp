/*
 * Gives the console's buttons and text boxes their own handling of keys, painting and text. A
 * button's real press and one raised in code both end in Click, the signal that handlers connect
 * to. A text box can hold back its painting for a moment, and an entry box cleans its text
 * whenever it changes, by setting the cleaned text and letting the change signal run once more.
 */
#include "Controls.h"

#include "platform/DeadlineTimer.h"

#include <QKeyEvent>
#include <QToolTip>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <limits>

CommandButton::CommandButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &CommandButton::Click);
}

void CommandButton::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter and the
    // like go to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A held key repeats nothing, as a held Space does not.
        if (!event->isAutoRepeat() && isEnabled())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CommandButton::paintEvent(QPaintEvent *event)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QStyle *s = style();
    const QRect contents = s->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QRect ink = fontMetrics().tightBoundingRect(option.text);
    if (option.text.isEmpty() || (ink.width() <= contents.width() && ink.height() <= contents.height())) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    QStyleOptionButton label = option;
    const int frame = s->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    label.rect = option.rect.adjusted(frame, frame, -frame, -frame);
    painter.drawControl(QStyle::CE_PushButtonLabel, label);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = s->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

TextBox::TextBox(const QString &text, QWidget *parent) : QLineEdit(parent)
{
    // Comes before setText(), which would cut the text at QLineEdit's default limit of 32767.
    setMaxLength(std::numeric_limits<int>::max());
    setText(text);
}

TextBox::~TextBox() = default;

void TextBox::display(const QString &text)
{
    if (!m_paint) {
        m_paint = new DeadlineTimer(kPaintDelayMs, this);
        connect(m_paint, &DeadlineTimer::timeout, this, [this] { setUpdatesEnabled(true); });
    }
    // A paint already pending keeps its deadline, so a stream of texts cannot put it off again and
    // again.
    if (!m_paint->isActive() && updatesEnabled()) {
        setUpdatesEnabled(false);
        m_paint->start();
    }
    setText(text);
}

EntryBox::EntryBox(const QString &text, QWidget *parent) : TextBox(text, parent)
{
    connect(this, &QLineEdit::textChanged, this, &EntryBox::dropUnsendable);
}

QString EntryBox::tooLongMessage()
{
    return QStringLiteral("At most %1 characters: the rest was not taken.").arg(kMaxLength);
}

QString EntryBox::sendableOnly(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Keeps 0x20 to 0x7e and 0xa0 to 0xff.
        if (u >= 0x20 && !(u >= 0x7f && u <= 0x9f) && u <= 0xff)
            clean += c;
    }
    return clean;
}

void EntryBox::dropUnsendable()
{
    const QString current = text();
    QString clean = sendableOnly(current);
    const bool tooLong = clean.size() > kMaxLength;
    if (clean.size() == current.size() && !tooLong)
        return;
    int cursor = cursorPosition();
    // Moves back by what was dropped before the cursor: after pasting A, CR, B the cursor is at 3
    // and goes to 2.
    cursor -= int(current.left(cursor).size() - sendableOnly(current.left(cursor)).size());
    if (tooLong) {
        clean.truncate(kMaxLength);
        cursor = qMin(cursor, kMaxLength);
    }
    // Emits textChanged again; that nested run finds nothing to drop and returns. The cursor is
    // set afterwards because setText() moves it to the end.
    setText(clean);
    setCursorPosition(cursor);
    if (tooLong)
        QToolTip::showText(mapToGlobal(QPoint(0, height())), tooLongMessage(), this);
}
