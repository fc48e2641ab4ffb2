#include "LineSettings.h"

bool LineSettings::operator==(const LineSettings &o) const
{
    return baud == o.baud && parity == o.parity && dataBits == o.dataBits && stopBits == o.stopBits && flow == o.flow;
}
