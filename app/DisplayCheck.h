#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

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

// --help and --version are answered in text, with no window and no display.
inline bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" || arg == "-v")
            return true;
    }
    return false;
}
