// The receive path without a window: the adapter's bytes assembled into lines
// and each line's kind, checked against a plain statement of the rules: CR
// ends a line, LF and '*' are dropped, lines under four characters vanish, and
// a code has its own kind or, when no code of the adapter is it, Unknown. (Inputs stay
// far below the length at which a line is cut; a test of its own covers that.)
#include "adapter/ResponseReceiver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireKindFits(const QByteArray &code, Quarvzt::AnswerKind kind)
{
    if (kind != Quarvzt::AnswerKind::Unknown) {
        require(code == Quarvzt::answerCode(kind));
        return;
    }
    for (const Quarvzt::AnswerCode &other : Quarvzt::kAnswerCodes)
        require(code != other.code);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResponseReceiver receiver;
    QByteArray expected;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        const std::optional<ResponseReceiver::Line> line = receiver.take(c);
        if (c == '\r') {
            require(line.has_value() == (expected.size() >= 4));
            if (line) {
                require(line->text == expected);
                require(line->code == expected.left(4));
                require(line->data == expected.mid(4));
                requireKindFits(line->code, line->kind);
            }
            expected.clear();
        } else {
            require(!line);
            if (c != '\n' && c != '*')
                expected += c;
        }
        require(receiver.pendingLine().size() == expected.size());
    }
    require(receiver.pendingLine() == expected);
    return 0;
}
