/*
 * Maps answer codes to AnswerKind and back through kAnswerCodes: one way by searching it, the
 * other by using the kind's value as the index.
 */
#include "Answer.h"

#include <cstring>

namespace Quarvzt {

AnswerKind answerKind(const QByteArray &code)
{
    if (code.size() != 4)
        return AnswerKind::Unknown;
    for (const AnswerCode &row : kAnswerCodes) {
        if (std::memcmp(code.constData(), row.code, 4) == 0)
            return row.kind;
    }
    return AnswerKind::Unknown;
}

const char *answerCode(AnswerKind kind)
{
    const int i = int(kind);
    return i >= 0 && i < kAnswerCodeCount ? kAnswerCodes[i].code : nullptr;
}

} // namespace Quarvzt
