/*
 * Gathers characters up to a CR, then splits the line into its four-character code and the data
 * behind it; line feeds and asterisks are skipped.
 */
#include "ResponseReceiver.h"

std::optional<ResponseReceiver::Line> ResponseReceiver::take(char raw)
{
    if (raw == '\n' || raw == '*')
        return std::nullopt;
    if (raw != '\r') {
        if (m_line.size() < kMaxLine)
            m_line += raw;
        return std::nullopt;
    }
    std::optional<Line> complete;
    if (m_line.size() >= 4) {
        const QByteArray code = m_line.left(4);
        complete = Line{Quarvzt::answerKind(code), m_line, code, m_line.mid(4)};
    }
    m_line.clear();
    return complete;
}
