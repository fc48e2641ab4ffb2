#include "ResponseReceiver.h"

std::optional<ResponseReceiver::Line> ResponseReceiver::take(char raw)
{
    // Both keep their one-character buffers, so no character allocates.
    RxRawChar.resize(1);
    RxRawChar[0] = raw;
    RxChar = RxRawChar;
    if (raw == '\r' || raw == '\n' || raw == '*')
        RxChar.resize(0);
    if (RxLine.size() < kMaxLine)
        RxLine += RxChar;
    if (raw != '\r')
        return std::nullopt;

    RxCode = RxLine.left(4);
    std::optional<Line> complete;
    if (RxCode.size() >= 4)
        complete = Line{RxLine, RxCode, RxLine.mid(4)};
    RxLine.clear();
    return complete;
}
