// Another program holding a serial port: opens the device given as it would
// be opened by the console, says "held", and keeps it until its input closes.
#include "platform/SerialCommControl.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString device = QString::fromLocal8Bit(argv[1]);
    SerialCommControl port([device](int) { return PortLookup{device, QString()}; });
    port.setHandshaking(1);
    port.setSettings(QStringLiteral("19200,N,8,1"));
    if (!port.setPortOpen(true)) {
        std::printf("failed: %s\n", qPrintable(port.OpenError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
