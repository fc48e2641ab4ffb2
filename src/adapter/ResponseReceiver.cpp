#include "ResponseReceiver.h"

std::optional<ResponseReceiver::Line> ResponseReceiver::take(char raw)
{
    // Each keeps a one-character buffer of its own, so no character allocates.
    RxRawChar.resize(1);
    RxRawChar[0] = raw;
    const bool dropped = raw == '\r' || raw == '\n' || raw == '*';
    RxChar.resize(dropped ? 0 : 1);
    if (!dropped) {
        RxChar[0] = raw;
        if (RxLine.size() < kMaxLine)
            RxLine += raw;
    }
    if (raw != '\r')
        return std::nullopt;

    RxCode = RxLine.left(4);
    std::optional<Line> complete;
    if (RxCode.size() >= 4)
        complete = Line{RxLine, RxCode, RxLine.mid(4)};
    RxLine.clear();
    return complete;
}
