#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

class PtySimulator;

// The simulator's options that the simulator program and the demo share:
// --pace, --contention and --bus-events, each with the program's own default;
// --climate for the sensor and --display-picture for the display.
class SimOptions
{
public:
    SimOptions(int contentionDefault, int busEventsMsDefault);

    void addTo(QCommandLineParser &parser) const;
    // False, with the error said, when an option's value is not one it takes.
    bool applyTo(PtySimulator &sim, const QCommandLineParser &parser, QString *error) const;

private:
    QCommandLineOption m_pace;
    QCommandLineOption m_contention;
    QCommandLineOption m_busEvents;
    QCommandLineOption m_climate;
    QCommandLineOption m_picture;
};
