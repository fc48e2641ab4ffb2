#pragma once

#include <QLineEdit>
#include <QPushButton>

// A command button with a Click that code can raise too: press in code runs
// the Click handler whether the button is enabled or not.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    CommandButton(const QString &caption, QWidget *parent);

    void pressInCode() { emit Click(); }

signals:
    void Click();

protected:
    // Return and Enter press the focused button as Space does, as operators of
    // the layout's own platform expect.
    void keyPressEvent(QKeyEvent *event) override;
    // A style that keeps the caption far from the edge (Windows' theme leaves
    // a 9-pixel "?" button 1 pixel for it) would cut the caption down to a
    // dot; then the caption is drawn inside the frame instead.
    void paintEvent(QPaintEvent *event) override;
};

class DeadlineTimer;

// A one-line text box with no length limit.
class TextBox : public QLineEdit
{
    Q_OBJECT
public:
    // A text shown through display() is painted this long after it was set:
    // a text replaced sooner (an operation's "in Progress" when the adapter
    // answers at once) is never painted, and no repaint stands between a
    // command and the reading of its answer.
    static constexpr int kPaintDelayMs = 1;

    TextBox(const QString &text, QWidget *parent);
    ~TextBox() override;

    // Sets the text at once (readers and accessibility clients see it now) and
    // paints it within kPaintDelayMs.
    void display(const QString &text);

private:
    DeadlineTimer *m_paint = nullptr;
};

// An entry the operator fills in. Its text becomes command arguments, one byte
// per character, so what cannot go on the wire as typed never gets in: control
// characters, C0 and C1 (a pasted CR, LF or DC2 would end a command early or
// reset the adapter) and characters beyond Latin-1 (they have no byte of
// their own).
// Everything else stays exactly as typed.
class EntryBox : public TextBox
{
    Q_OBJECT
public:
    // No command needs more (the longest transmit data the checks admit is
    // 297 characters); a longer text is cut here and the operator is told at
    // the entry, so no command can hold the line for long.
    static constexpr int kMaxLength = 1024;

    EntryBox(const QString &text, QWidget *parent);

    static QString sendableOnly(const QString &text);
    static QString tooLongMessage();

private:
    void dropUnsendable();
};
