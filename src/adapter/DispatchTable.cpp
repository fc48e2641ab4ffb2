/*
 * Searches kRows from the top; the row without a code is skipped and serves as fallback.
 */
#include "DispatchTable.h"

#include <cstring>

namespace Dispatch {

const Row &lookup(const QByteArray &code)
{
    for (const Row &row : kRows) {
        if (row.code && code.size() == 4 && std::memcmp(code.constData(), row.code, 4) == 0)
            return row;
    }
    return fallback();
}

} // namespace Dispatch
