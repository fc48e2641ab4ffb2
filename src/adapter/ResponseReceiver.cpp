#include "ResponseReceiver.h"

std::optional<ResponseReceiver::Line> ResponseReceiver::take(const QByteArray &raw)
{
    RxChar = raw;
    RxRawChar = RxChar;
    if (RxChar == "\r")
        RxChar.clear();
    if (RxChar == "\n")
        RxChar.clear();
    if (RxChar == "*")
        RxChar.clear();
    if (RxLine.size() < kMaxLine)
        RxLine += RxChar;
    if (RxRawChar != "\r")
        return std::nullopt;

    RxCode = RxLine.left(4);
    std::optional<Line> complete;
    if (RxCode.size() >= 4)
        complete = Line{RxLine, RxCode, RxLine.mid(4)};
    RxLine.clear();
    return complete;
}
