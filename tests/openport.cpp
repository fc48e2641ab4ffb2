// Opens a serial device as the console does and prints what came of it: the
// console's side for tests that must run it as another user.
//   openport DEVICE
#include "platform/SerialCommControl.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString device = QString::fromLocal8Bit(argv[1]);
    SerialCommControl port([device](int) { return PortLookup{device, QString()}; });
    port.setCommPort(1);
    port.setLineSettings(LineSettings::adapter());
    if (!port.setPortOpen(true)) {
        std::printf("%s\n", qPrintable(port.OpenError()));
        return 1;
    }
    std::printf("opened\n");
    return 0;
}
