#pragma once

#include "Report.h"

#include "adapter/Session.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Everything the command line says, taken wherever the options stand.
struct Options
{
    QString port = QStringLiteral("1");
    bool portFromEnvironment = false; // port is QUARVZT_PORT's, --port not given
    QString own; // empty: the console's own address
    bool eightBit = false;
    int retries = 3;
    int timeoutMs = Quarvzt::Session::kTimeOutMs;
    Report::Format format = Report::Format::Text;
    bool yes = false;
    int simEvents = 0;
    int simContention = 0;
    bool simPace = false;
    int size = 256;
    int page = 8;
    int writeWaitMs = 5;
    int count = -1;
    double durationS = -1;
    int periodMs = 25;
    QString slaveData;
    QString record; // a file that keeps every transaction and event
    bool keepGoing = false;
    int bus = -1; // serve: the first free number
    QString group = QStringLiteral("i2c");
    bool help = false;
    bool version = false;

    QStringList words;       // the command and its arguments
    QList<QByteArray> raw;   // the same words as the bytes given (file names)
    QSet<QString> given;     // the options that were given, by their long name
};

// One option: its names, its value's name (none for a flag), the commands it
// belongs to (none: every command) and its help.
struct OptionInfo
{
    const char *name;
    const char *alias;
    const char *value;
    QStringList commands;
    const char *help;
};
const QList<OptionInfo> &optionList();

// Parses the arguments (args as text, raw as the bytes given); false with
// the message on error.
bool parseOptions(const QStringList &args, const QList<QByteArray> &raw, Options *options, QString *error);
// The options given that the command does not take, as a usage error.
QString optionNotTaken(const Options &options, const QString &command);
