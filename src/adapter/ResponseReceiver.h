#pragma once

#include "Answer.h"

#include <QByteArray>

#include <optional>

// Assembles the adapter's characters into answers. The state lasts as long as
// its owner, across events and across closing and reopening the port.
class ResponseReceiver
{
public:
    using Line = Quarvzt::Answer;

    // No answer of the adapter comes near this; a longer line keeps its first
    // kMaxLine characters and drops the rest up to its CR, so a stream without
    // CR cannot fill memory or freeze the window.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    // Takes the next character from the port. Gives the completed line when
    // this CR ends one of at least four characters; shorter lines are dropped.
    std::optional<Line> take(char raw);

    // What has come of the line under way.
    const QByteArray &pendingLine() const { return m_line; }

private:
    QByteArray m_line;
};
