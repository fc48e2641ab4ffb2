// ReadNumber and the five entry checks on arbitrary text: every text gives
// accepted or one of the checks' own messages, and never a crash or a hang.
#include "model/EntryChecks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Half the inputs as Latin-1 bytes, half as UTF-16 code units, surrogates and all.
    QString text;
    if (size > 0 && data[0] & 1)
        text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    else if (size > 0)
        text = QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));

    const NumberRead n = ReadNumber(text);
    require(n.tooLarge || std::isfinite(n.value));

    const CheckOutcome port = CheckComPort(text);
    require(port.accepted ? port.portNumber >= 1 && port.portNumber <= 99 && !n.tooLarge && n.value >= 1 && n.value <= 99
                          : port.message == QLatin1String("Invalid Communications Port Number."));
    const CheckOutcome own = CheckOwnAddress(text);
    require(own.accepted || own.message == QLatin1String("Invalid Quarv's Own Slave Address."));
    const CheckOutcome dst = CheckDstSlaveAddr(text);
    require(dst.accepted || dst.message == QLatin1String("Invalid Destination Slave Address."));
    require(!own.accepted || dst.accepted); // every own address is a destination too
    const CheckOutcome bytes = CheckBytesToRead(text);
    require(bytes.accepted || bytes.message == QLatin1String("Invalid Bytes to Read Value."));

    const CheckOutcome tx = CheckMasterTxData(text);
    if (tx.accepted) {
        require(text.size() % 3 == 0 && text.size() <= 297);
        for (qsizetype i = 0; i < text.size(); i += 3)
            require(text[i] == QLatin1Char('~'));
    } else if (tx.message.startsWith(QLatin1String("Invalid Master Tx Data (")) && tx.message.size() == 29) {
        require(text.size() % 3 == 0 && text.size() <= 297 && text.contains(tx.message.mid(24, 3)));
    } else {
        require(tx.message == QLatin1String("Invalid Master Tx Data (~00~01...~FF).")
                || tx.message == QLatin1String("Master Tx Data Too Long."));
    }
    return 0;
}
