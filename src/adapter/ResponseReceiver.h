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

    // Takes what one read of the port gave. Gives the completed line when this
    // ends one of at least four characters; shorter lines are dropped.
    std::optional<Line> take(const QByteArray &raw);

    QByteArray RxRawChar;
    QByteArray RxChar;
    QByteArray RxLine;
    QByteArray RxCode;
};
