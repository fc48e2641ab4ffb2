// quarvzt-i2c: the Quarv/ZT adapter from the command line, on the same core
// as the console.
#include "Options.h"
#include "Output.h"
#include "Tool.h"

#include <QCoreApplication>

#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    interrupt();
    return TRUE;
}
#else
void onInterrupt(int)
{
    interrupt();
}
#endif

// Without SA_RESTART, so that a read from a pipe that waits ends too.
void catchInterrupt()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal too (ended by default, the port would keep our
    // exclusive mode), unless it is ignored, as under nohup.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &sa, nullptr);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    Output::guardStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVZT_VERSION));
    catchInterrupt();
    const QStringList args = app.arguments().mid(1);
    // File names as the bytes they are; Windows gives them as UTF-16.
    QList<QByteArray> raw;
    for (int i = 0; i < args.size(); ++i) {
#ifdef Q_OS_WIN
        raw << args[i].toUtf8();
#else
        raw << QByteArray(argv[i + 1]);
#endif
    }
    Options options;
    QString error;
    if (!parseOptions(args, raw, &options, &error)) {
        err(error);
        return Quarvzt::kExitUsage;
    }
    Tool tool(options);
    int code = tool.run();
    const QString lost = Output::failure();
    if (!lost.isEmpty()) {
        err(QStringLiteral("cannot write the standard output: ") + lost);
        if (code == Quarvzt::kExitOk)
            code = Quarvzt::kExitOutput;
    }
    return code;
}
