#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Where a program that the simulator's fixtures and the tests run is: on the
// PATH, else where Debian puts programs for the administrator (ser2net), which
// a user's PATH leaves out. Empty when it is in neither.
inline QString findProgram(const QString &name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"),
                                                 QStringLiteral("/sbin")});
}
