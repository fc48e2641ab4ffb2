#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

class PtySimulator;

// The simulator's options that the simulator program and the demo share:
// --pace, --contention and --bus-events, each with the program's own default.
class SimOptions
{
public:
    SimOptions(int contentionDefault, int busEventsMsDefault);

    void addTo(QCommandLineParser &parser) const;
    void applyTo(PtySimulator &sim, const QCommandLineParser &parser) const;

private:
    QCommandLineOption m_pace;
    QCommandLineOption m_contention;
    QCommandLineOption m_busEvents;
};
