#pragma once

#include <QLineEdit>
#include <QPushButton>

// A command button with a text tag and a Click that code can raise too: press
// in code runs the Click handler whether the button is enabled or not.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    CommandButton(const QString &caption, QWidget *parent);

    QString Tag;

    void pressInCode() { emit Click(); }

signals:
    void Click();
};

// A one-line text box with no length limit.
class TextBox : public QLineEdit
{
    Q_OBJECT
public:
    TextBox(const QString &text, QWidget *parent);
};

// An entry the operator fills in. Its text becomes command arguments, one byte
// per character, so what cannot go on the wire as typed never gets in: control
// characters (a pasted CR, LF or DC2 would end a command early or reset the
// adapter) and characters beyond Latin-1 (they have no byte of their own).
// Everything else stays exactly as typed.
class EntryBox : public TextBox
{
    Q_OBJECT
public:
    EntryBox(const QString &text, QWidget *parent);

    static QString sendableOnly(const QString &text);

private:
    void dropUnsendable();
};
