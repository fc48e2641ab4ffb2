#pragma once

#include "console/MessagePresenter.h"

#include <QStringList>

#include <functional>

// Takes the window's messages instead of a person: records each text and
// returns at once, as if OK had been pressed.
class RecordingPresenter : public MessagePresenter
{
public:
    void showMessage(QWidget *, const QString &text) override
    {
        messages << text;
        if (whileShown)
            whileShown(text);
    }

    QStringList messages;
    std::function<void(const QString &)> whileShown;
};
