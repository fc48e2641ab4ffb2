/*
 * Runs the console window on the system's serial ports, with network routes put in front when
 * asked for. Options are settled first, then the port passes to the window, and the event loop
 * runs until the window closes or, on Unix, a signal comes. Exit code 1 means there is no display,
 * 2 an option that could not be used.
 */
#include "DisplayCheck.h"
#include "NetworkPortsOption.h"
#include "RecordOption.h"
#include "console/Form1.h"
#include "platform/SystemCommControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <memory>

#ifdef Q_OS_UNIX
#include "EndOnSignals.h"
#endif

int main(int argc, char *argv[])
{
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, "quarvzt-console");
    if (!app)
        return 1;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "The console for the Quarv/ZT I2C host adapter on a serial port: one window, whose entries are its\n"
            "settings. Without hardware: quarvzt-demo. From scripts: quarvzt-i2c."));
    parser.addHelpOption();
    parser.addVersionOption();
    RecordOption record;
    record.addTo(parser);
    NetworkPortsOption network;
    network.addTo(parser);
    parser.process(*app);
    std::unique_ptr<CommControl> port = network.apply(parser, std::make_unique<SystemCommControl>(), "quarvzt-console");
    // The port is tested first, so a route that is not valid ends the program before a recording
    // file is made.
    if (!port || !record.open(parser, "quarvzt-console"))
        return 2;
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvzt-console"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarvzt-console.png")));

#ifdef Q_OS_UNIX
    const EndOnSignals signalsEnd;
#endif
    int code = 0;
    {
        // The block closes the window and its port before finish(), which may not return.
        Form1 window(std::move(port));
        record.follow(window.model(), "quarvzt-console");
        window.show();
        code = QApplication::exec();
    }
#ifdef Q_OS_UNIX
    code = signalsEnd.finish(code);
#endif
    return code;
}
