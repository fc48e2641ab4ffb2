// The receive path without a window: the adapter's bytes assembled into lines
// and each line's dispatch row, checked against a plain statement of the rules:
// CR ends a line, LF and '*' are dropped, lines under four characters vanish,
// and a code takes its own row or, when no row has it, the last. (Inputs stay
// far below the length at which a line is cut; a test of its own covers that.)
#include "adapter/DispatchTable.h"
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

void requireRowFits(const QByteArray &code)
{
    const Dispatch::Row &row = Dispatch::lookup(code);
    if (row.code) {
        require(code == row.code);
        return;
    }
    require(&row == &Dispatch::fallback());
    for (const Dispatch::Row &other : Dispatch::kRows)
        require(!other.code || code != other.code);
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
                requireRowFits(line->code);
            }
            require(receiver.RxCode == expected.left(4));
            expected.clear();
        } else {
            require(!line);
            if (c != '\n' && c != '*')
                expected += c;
        }
        require(receiver.RxLine.size() == expected.size());
    }
    require(receiver.RxLine == expected);
    return 0;
}
