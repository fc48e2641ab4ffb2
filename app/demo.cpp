#include "ConversationWindow.h"
#include "DisplayCheck.h"
#include "EndOnSignals.h"
#include "PtySimulator.h"
#include "RecordOption.h"
#include "SimOptions.h"
#include "console/Form1.h"
#include "platform/SerialCommControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <memory>

// The console on a simulated adapter: the same window and serial port, over a
// pseudo-terminal to the simulator. Port 1 leads to it.
int main(int argc, char *argv[])
{
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, "quarvzt-demo");
    if (!app)
        return 1;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "The Quarv/ZT console on a simulated adapter (Comm Port 1), with a window beside it that shows\n"
            "the simulated adapter's side of the conversation. Contention is off unless asked for."));
    parser.addHelpOption();
    parser.addVersionOption();
    const SimOptions options(0, 3000);
    options.addTo(parser);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Make <device> Comm Port 1 instead of the built-in simulator, e.g. the "
                                                 "pseudo-terminal that quarvzt-sim prints."),
                                  QStringLiteral("device"));
    parser.addOption(port);
    RecordOption record;
    record.addTo(parser);
    parser.process(*app);
    if (!record.open(parser, "quarvzt-demo"))
        return 2;
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvzt-console"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarvzt-console.png")));

    std::unique_ptr<PtySimulator> sim;
    QString device = parser.value(port);
    QString described = device;
    if (device.isEmpty()) {
        sim = std::make_unique<PtySimulator>();
        if (!sim->isOpen()) {
            std::fprintf(stderr, "quarvzt-demo: could not create a pseudo-terminal\n");
            return 1;
        }
        QString error;
        if (!options.applyTo(*sim, parser, &error)) {
            std::fprintf(stderr, "quarvzt-demo: %s\n", qPrintable(error));
            return 2;
        }
        device = sim->devicePath();
        described = QStringLiteral("simulated Quarv/ZT (%1)").arg(device);
        std::printf("Simulated Quarv/ZT on %s, as Comm Port 1.\n", qPrintable(device));
    } else {
        std::printf("%s as Comm Port 1.\n", qPrintable(device));
    }
    std::fflush(stdout);

    auto locator = [device, described](int number) {
        if (number == 1)
            return PortLookup{device, QString()};
        return PortLookup{QString(), QStringLiteral("Comm Port %1 does not exist. Ports present: 1 = %2.")
                                             .arg(number)
                                             .arg(described)};
    };

    const EndOnSignals signalsEnd;
    int code = 0;
    {
        // Made before the simulator hears anything, so its first line is the first command.
        std::unique_ptr<ConversationWindow> conversation;
        if (sim) {
            conversation = std::make_unique<ConversationWindow>();
            conversation->attach(*sim);
        }
        Form1 window(std::make_unique<SerialCommControl>(locator));
        record.follow(window.model(), "quarvzt-demo");
        window.show();
        if (conversation) {
            // Beside the console, as tall as it.
            const QRect frame = window.frameGeometry();
            conversation->resize(conversation->width(), window.height());
            conversation->move(frame.right() + 8, frame.top());
            conversation->show();
        }
        code = QApplication::exec();
    }
    sim.reset();
    return signalsEnd.finish(code);
}
