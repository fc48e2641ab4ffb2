#pragma once

#include <QByteArray>

#include <optional>

// Assembles the adapter's characters into response lines. The state lasts as
// long as the window, across events and across closing and reopening the port.
class ResponseReceiver
{
public:
    struct Line
    {
        QByteArray text; // the whole line, without CR, LF and '*'
        QByteArray code; // its first four characters
        QByteArray data; // the rest
    };

    // No answer of the adapter comes near this; a longer line keeps its first
    // kMaxLine characters and drops the rest up to its CR, so a stream without
    // CR cannot fill memory or freeze the window.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    // Takes the next character from the port. Gives the completed line when
    // this CR ends one of at least four characters; shorter lines are dropped.
    std::optional<Line> take(char raw);

    QByteArray RxRawChar;
    QByteArray RxChar;
    QByteArray RxLine;
    QByteArray RxCode;
};
