/*
 * Runs the simulator as a command-line program: it parses the options, opens and configures a
 * PtySimulator, then serves until told to quit. Received commands are printed from the simulator's
 * thread, while the main thread's event loop reads standard input and waits for the quit timer or
 * a signal. These ways out all end the event loop, so the symbolic link is removed after it. The
 * exit status is 1 when the set-up fails and 2 when a shared option's value is refused.
 */
#include "PtySimulator.h"
#include "SimOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
// Makes bytes readable on a terminal: a reset character 0x12 prints as <12>, a CR as <CR>, and
// printable ASCII as it stands.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative, and its hex form would not
        // be the two digits wanted.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "<CR>";
        else if (u < 0x20 || u >= 0x7f)
            out += "<" + QByteArray::number(u, 16).rightJustified(2, '0').toUpper() + ">";
        else
            out += c;
    }
    return out;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvzt-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Plays a Quarv/ZT adapter on a pseudo-terminal. Point the demo at the device it prints:\n"
            "quarvzt-demo --port /dev/pts/N (its Comm Port 1 is then that device).\n"
            "Each line typed on standard input is sent to the console with a CR, e.g. /SRC~01~02, /GRC~7F or /STR."));
    parser.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Also make <path> a symbolic link to the device."), QStringLiteral("path"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    const QCommandLineOption answer(QStringLiteral("answer"), QStringLiteral("Answer the next command with <code> (repeatable), e.g. /I81."), QStringLiteral("code"));
    const QCommandLineOption split(QStringLiteral("split"), QStringLiteral("Send answers in pieces of <bytes>, 10 ms apart."), QStringLiteral("bytes"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Play the adapter on <path>, the far end of a line that exists already "
                                                   "(an emulated machine's serial port), instead of a new pseudo-terminal."),
                                    QStringLiteral("path"));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("Go away after <ms> milliseconds, as a cable pulled out."), QStringLiteral("ms"));
    parser.addOptions({link, silent, answer, split, device, quitAfter});
    const SimOptions shared(0, 0);
    shared.addTo(parser);
    parser.process(app);

    const bool onDevice = parser.isSet(device);
    // Held by pointer because the constructor is chosen at run time and a PtySimulator can be
    // neither copied nor assigned.
    std::unique_ptr<PtySimulator> owned = onDevice ? std::make_unique<PtySimulator>(parser.value(device))
                                                   : std::make_unique<PtySimulator>();
    PtySimulator &sim = *owned;
    if (!sim.isOpen()) {
        std::fprintf(stderr, onDevice ? "quarvzt-sim: could not open the device\n" : "quarvzt-sim: could not create a pseudo-terminal\n");
        return 1;
    }
    // The console refuses a port that another program holds open.
    if (!onDevice)
        sim.releaseDevice();
    QString error;
    if (!shared.applyTo(sim, parser, &error)) {
        std::fprintf(stderr, "quarvzt-sim: %s\n", qPrintable(error));
        return 2;
    }
    if (parser.isSet(split))
        sim.setSplit(parser.value(split).toInt(), 10);
    // These go through configure() because the simulator's thread uses the model too. Repeated
    // --answer values are queued in the order given on the command line.
    sim.configure([&](AdapterModel &m) {
        m.silent = parser.isSet(silent);
        for (const QString &code : parser.values(answer))
            m.scriptedAnswers.push_back(code.toLatin1());
    });
    // This runs on the simulator's thread, so it captures nothing from main(). The flush shows
    // each command at once even when the output goes to a pipe, where stdout is buffered in
    // blocks.
    sim.setOnCommand([](const PtySimulator::Command &c) {
        std::printf("<- %s\n", printable(c.text).constData());
        std::fflush(stdout);
    });

    QString linkPath = parser.value(link);
    if (!linkPath.isEmpty()) {
        // QFile::link() fails on a path that exists, so a link left from an earlier run has to go
        // first. Any other file at that path is removed as well.
        QFile::remove(linkPath);
        if (!QFile::link(sim.devicePath(), linkPath)) {
            std::fprintf(stderr, "quarvzt-sim: could not link %s\n", qPrintable(linkPath));
            // A failed link does not end the program. Clearing the path keeps it out of the
            // message below and out of the removal at the end.
            linkPath.clear();
        }
    }
    std::printf("Quarv/ZT simulator on %s%s\n", qPrintable(sim.devicePath()),
                linkPath.isEmpty() ? "" : qPrintable(QStringLiteral(" (also %1)").arg(linkPath)));
    std::fflush(stdout);

    if (parser.isSet(quitAfter))
        QTimer::singleShot(parser.value(quitAfter).toInt(), &app, &QCoreApplication::quit);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would fire
            // without pause. The simulator itself goes on running.
            input.setEnabled(false);
            return;
        }
        // One read can bring several lines. "/STR\n" splits into "/STR" and an empty piece, which
        // is skipped; trimming also drops a CR typed before the newline, so exactly one is sent.
        for (const QByteArray &line : QByteArray(buf, int(n)).split('\n')) {
            const QByteArray text = line.trimmed();
            if (!text.isEmpty()) {
                sim.send(text + '\r');
                std::printf("-> %s<CR>\n", text.constData());
                std::fflush(stdout);
            }
        }
    });

    // A signal handler may only write to a pipe; the event loop quits on it.
    static int stopPipe[2] = {-1, -1};
    // The pipe's ends are static because the handler must convert to a plain function pointer, and
    // a lambda that captures local variables cannot.
    if (::pipe(stopPipe) != 0)
        return 1;
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction quit {};
    quit.sa_handler = [](int) {
        const char b = 0;
        // write() is among the few calls allowed inside a signal handler; quitting from there
        // directly is not. The byte's value does not matter, as its arrival alone wakes the
        // notifier.
        [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &b, 1);
    };
    sigemptyset(&quit.sa_mask);
    ::sigaction(SIGINT, &quit, nullptr);
    ::sigaction(SIGTERM, &quit, nullptr);
    const int rc = QCoreApplication::exec();
    // The path is still set only if this run made the link.
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return rc;
}
