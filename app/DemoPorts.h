#pragma once

#include "platform/SerialPortMap.h"

#include <QString>

// The demo's ports: Comm Port 1 leads to device, which messages describe as
// described; every other number leads nowhere and says so.
inline PortLocator demoLocator(const QString &device, const QString &described)
{
    return [device, described](int number) {
        if (number == 1)
            return PortLookup{device, QString()};
        return PortLookup{QString(), QStringLiteral("Comm Port %1 does not exist. Ports present: 1 = %2.")
                                             .arg(number)
                                             .arg(described)};
    };
}
