#pragma once

#include "platform/CommControl.h"
#include "platform/SerialPortMap.h"

#include <QtTest>

// Every port number leads to device.
inline PortLocator at(const QString &device)
{
    return [device](int) { return PortLookup{device, QString()}; };
}

// The settings the console's Open gives the port.
inline void configureAsConsole(CommControl &port)
{
    port.setCommPort(1);
    port.setLineSettings(LineSettings::adapter());
}
