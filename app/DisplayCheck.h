#pragma once

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Without a display Qt ends the program with an abort and a hint to reinstall
// it; a desktop program started from a plain terminal says what is missing
// instead. True when the window can be shown.
inline bool displayAvailable(const char *program)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const auto set = [](const char *name) { return !qEnvironmentVariableIsEmpty(name); };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "%s: no display: this is a desktop program and needs a graphical session "
                     "(DISPLAY or WAYLAND_DISPLAY is not set).\n",
                     program);
        return false;
    }
#else
    Q_UNUSED(program);
#endif
    return true;
}

// The program's application, named as the program, with the project's
// version. --help and --version are answered in text, with no window and no
// display: for them it is a QCoreApplication. Otherwise it is a QApplication,
// or nothing when there is no display (said on standard error).
inline std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[], const char *program)
{
    bool textOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        textOnly = textOnly || arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" || arg == "-v";
    }
    if (!textOnly && !displayAvailable(program))
        return nullptr;
    std::unique_ptr<QCoreApplication> app =
            textOnly ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(program));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVZT_VERSION));
    return app;
}
