#pragma once

#include <QString>

class QWidget;

// Shows the window's messages. The window waits until the operator has closed one.
class MessagePresenter
{
public:
    virtual ~MessagePresenter() = default;
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
};

// The modal box: caption "QuarvZT Skorvel App", OK alone, no icon, plain text.
class MessageBoxPresenter : public MessagePresenter
{
public:
    static const char *const kCaption;
    void showMessage(QWidget *parent, const QString &text) override;
};

// Each CR and each CR LF starts a new line; the toolkit breaks lines on LF only.
QString toDisplayLines(const QString &text);
