/*
 * Chooses what Comm Port 1 leads to, then runs the console window on it. Without a device the port
 * is a simulator, and a second window shows its side of the conversation; with one it is that
 * device or, where built in, a network port. Each choice ends as a CommControl that the console
 * window takes over. What the window uses is made before it and released after it, and a signal is
 * passed on only once the windows and the simulator are gone.
 */
#include "ConversationWindow.h"
#include "DemoPorts.h"
#include "DisplayCheck.h"
#include "RecordOption.h"
#include "SimOptions.h"
#include "SimulatedPort.h"
#include "console/Form1.h"
#include "platform/SystemCommControl.h"

#ifdef QUARVZT_RFC2217
#include "platform/RoutedCommControl.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
// Selects the simulator inside the program below, and with it an ending without signal handling.
#define QUARVZT_DEMO_IN_PROGRAM 1
#else
#include "EndOnSignals.h"
#include "PtySimulator.h"
#endif

// The console on a simulated adapter: the same window and serial port, over a
// pseudo-terminal to the simulator. Port 1 leads to it. Windows has no
// pseudo-terminals: there the simulator is inside the program, behind the
// same communications control interface as a COM port.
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
                                                 "pseudo-terminal that quarvzt-sim prints"
#ifdef QUARVZT_RFC2217
                                                 ", or a port across the network: rfc2217://HOST:PORT"
#endif
                                                 "."),
                                  QStringLiteral("device"));
    parser.addOption(port);
    RecordOption record;
    record.addTo(parser);
    // Exits by itself for --help, --version and options it does not know, so the recording is not
    // created for those.
    parser.process(*app);
    if (!record.open(parser, "quarvzt-demo"))
        return 2;
    // The demo takes the console's desktop entry and icon, so a desktop shows both as the same
    // program.
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvzt-console"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarvzt-console.png")));

    const QString device = parser.value(port);
    std::unique_ptr<CommControl> comm;
    std::unique_ptr<ConversationWindow> conversation;
#ifdef QUARVZT_DEMO_IN_PROGRAM
    if (device.isEmpty()) {
        auto sim = std::make_unique<Quarvzt::SimulatedPort>();
        QString error;
        if (!options.applyTo(*sim, parser, &error)) {
            std::fprintf(stderr, "quarvzt-demo: %s\n", qPrintable(error));
            return 2;
        }
        sim->setLocator(demoLocator(QStringLiteral("simulator"), QStringLiteral("the simulated Quarv/ZT inside this program")));
        // Made before the simulator hears anything, so its first line is the first command.
        conversation = std::make_unique<ConversationWindow>();
        conversation->attach(*sim);
        // From here the port owns the simulator, so attaching and setting the locator had to come
        // first, while its own type was still at hand.
        comm = std::move(sim);
        std::printf("Simulated Quarv/ZT inside this program, as Comm Port 1.\n");
    }
#else
    // Declared outside the block because the port opens only the pseudo-terminal's path and does
    // not own the simulator, which has to outlive it.
    std::unique_ptr<PtySimulator> sim;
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
        const QString path = sim->devicePath();
        std::printf("Simulated Quarv/ZT on %s, as Comm Port 1.\n", qPrintable(path));
        // Made and attached before the port exists, so no command of the console can be missed.
        conversation = std::make_unique<ConversationWindow>();
        conversation->attach(*sim);
        comm = std::make_unique<SystemCommControl>(demoLocator(path, QStringLiteral("simulated Quarv/ZT (%1)").arg(path)));
    }
    // Needs the application, and stands before the window so that a signal during its construction
    // waits in the socket until the event loop runs.
    const EndOnSignals signalsEnd;
#endif
#ifdef QUARVZT_RFC2217
    if (!comm && CommControl::namesNetworkPort(device)) {
        QString error;
        const auto address = Rfc2217CommControl::parse(device, &error);
        if (!address) {
            std::fprintf(stderr, "quarvzt-demo: --port: %s\n", qPrintable(error));
            return 2;
        }
        std::printf("%s as Comm Port 1.\n", qPrintable(address->url()));
        // Number 1 goes to the network address. Other numbers fall through to the locator, which
        // answers for 2: "Comm Port 2 does not exist. Ports present: 1 = " and the address.
        comm = std::make_unique<RoutedCommControl>(
                std::make_unique<SystemCommControl>(demoLocator(QString(), address->url())),
                RoutedCommControl::Routes{{1, *address}});
    }
#endif
    // Still unset only when a device was given that was not taken as a network address; it is used
    // as a device name.
    if (!comm) {
        std::printf("%s as Comm Port 1.\n", qPrintable(device));
        comm = std::make_unique<SystemCommControl>(demoLocator(device, device));
    }
    // Output to a pipe is buffered, and a script may be waiting for this line while the window
    // stays open. Ending by a signal would also lose it.
    std::fflush(stdout);

    int code = 0;
    {
        // The block destroys the window, and the port it owns, before the conversation and the
        // simulator are released. The recording, which the window's model reports to, is declared
        // earlier and so outlives it.
        Form1 window(std::move(comm));
        record.follow(window.model(), "quarvzt-demo");
        window.show();
        if (conversation) {
            // Beside the console, as tall as it.
            const QRect frame = window.frameGeometry();
            // The inner heights are matched, while the position counts the frame. right() is the
            // last pixel inside: a frame 500 wide at x 100 gives 599, so this window starts at
            // 607.
            conversation->resize(conversation->width(), window.height());
            conversation->move(frame.right() + 8, frame.top());
            conversation->show();
        }
        code = QApplication::exec();
    }
    conversation.reset();
#ifdef QUARVZT_DEMO_IN_PROGRAM
    return code;
#else
    // Released by hand because finish() may end the process by a signal, and then main's remaining
    // destructors do not run.
    sim.reset();
    return signalsEnd.finish(code);
#endif
}
