#pragma once

#include "AdapterModel.h"
#include "Bme280.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>

// The simulator's options that the simulator program and the demo share:
// --pace, --contention and --bus-events, each with the program's own default;
// --climate for the sensor and --display-picture for the display.
class SimOptions
{
public:
    SimOptions(int contentionDefault, int busEventsMsDefault);

    void addTo(QCommandLineParser &parser) const;

    struct Settings
    {
        bool paced = false;
        int busEventsMs = 0;
        int contentionEvery = 0;
        std::optional<Bme280::Climate> climate;
        QString picture;
        void applyTo(AdapterModel &model) const;
    };
    // Empty, with the error said, when an option's value is not one it takes.
    std::optional<Settings> read(const QCommandLineParser &parser, QString *error) const;

    // On a simulator in a thread of its own (PtySimulator) or on the event
    // loop (SimulatedPort). False, with the error said, as read().
    template<class Simulator>
    bool applyTo(Simulator &sim, const QCommandLineParser &parser, QString *error) const
    {
        const std::optional<Settings> settings = read(parser, error);
        if (!settings)
            return false;
        sim.setPacing(settings->paced);
        sim.setBusEvents(settings->busEventsMs);
        sim.configure([&](AdapterModel &m) { settings->applyTo(m); });
        return true;
    }

private:
    QCommandLineOption m_pace;
    QCommandLineOption m_contention;
    QCommandLineOption m_busEvents;
    QCommandLineOption m_climate;
    QCommandLineOption m_picture;
};
