#include "LineSettings.h"

int LineSettings::bitsPerCharacter() const
{
    const int stop = stopBits == StopBits::One ? 1 : 2; // one and a half takes the time of two, rounded up
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stop;
}

qint64 LineSettings::wireMs(qint64 bytes) const
{
    const qint64 rate = baud > 0 ? baud : 19200;
    return bytes * bitsPerCharacter() * 1000 / rate + 1;
}

bool LineSettings::operator==(const LineSettings &o) const
{
    return baud == o.baud && parity == o.parity && dataBits == o.dataBits && stopBits == o.stopBits && flow == o.flow;
}
