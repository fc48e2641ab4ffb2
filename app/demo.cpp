#include "PtySimulator.h"
#include "console/Form1.h"
#include "platform/SerialCommControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

// The console on a simulated adapter: the same window and serial port, over a
// pseudo-terminal to the simulator. Port 1 leads to it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quarvzt-demo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvzt-console"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarvzt-console.png")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Quarv/ZT console on a simulated adapter (Comm Port 1)."));
    parser.addHelpOption();
    const QCommandLineOption contention(QStringLiteral("contention"),
            QStringLiteral("Answer every <n>-th master operation busy or arbitration loss, in turn (default 7, 0: never)."),
            QStringLiteral("n"), QStringLiteral("7"));
    const QCommandLineOption busEvents(QStringLiteral("bus-events"),
            QStringLiteral("Let another bus master address the adapter every <ms> (default 3000, 0: never)."),
            QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption pace(QStringLiteral("pace"), QStringLiteral("Give every byte its wire time at 19200 baud."));
    parser.addOptions({contention, busEvents, pace});
    parser.process(app);

    PtySimulator sim;
    if (!sim.isOpen()) {
        std::fprintf(stderr, "quarvzt-demo: could not create a pseudo-terminal\n");
        return 1;
    }
    sim.setPacing(parser.isSet(pace));
    sim.setBusEvents(parser.value(busEvents).toInt());
    const int every = parser.value(contention).toInt();
    sim.configure([every](AdapterModel &m) { m.contentionEvery = every; });

    const QString device = sim.devicePath();
    auto locator = [device](int number) {
        if (number == 1)
            return PortLookup{device, QString()};
        return PortLookup{QString(), QStringLiteral("Comm Port %1 does not exist. Ports present: 1 = simulated Quarv/ZT (%2).")
                                             .arg(number)
                                             .arg(device)};
    };
    std::printf("Simulated Quarv/ZT on %s, as Comm Port 1.\n", qPrintable(device));
    std::fflush(stdout);

    Form1 window(std::make_unique<SerialCommControl>(locator));
    window.show();
    return QApplication::exec();
}
