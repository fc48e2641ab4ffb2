#pragma once

// The communications control over the system's serial ports: Qt Serial Port
// on Linux and other UNIX systems, the Win32 communications API on Windows.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "WinCommControl.h"
using SystemCommControl = WinCommControl;
#else
#include "SerialCommControl.h"
using SystemCommControl = SerialCommControl;
#endif
