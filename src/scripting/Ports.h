#pragma once

#include "Bme280.h"
#include "platform/CommControl.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Quarvzt {

// The simulated adapter's settings, where a face offers it.
struct SimulationSettings
{
    bool paced = false;   // every byte takes its wire time
    int eventsMs = 0;     // the other master acts this often; 0: never
    int contention = 0;   // every n-th operation meets busy or arbitration loss
    std::optional<Bme280::Climate> climate; // what the sensor at 0x76 measures
    QString displayPicture; // where the display at 0x3C keeps its RAM as a picture
};

// A port as a script names it: the console's port number (1-99), a device
// ("/dev/ttyUSB0", "COM3"), a serial port across the network
// ("rfc2217://bench7:7201", where the build has Qt's network module), or
// "sim", the simulated adapter inside the program.
struct PortChoice
{
    enum class Kind { Number, Device, Network, Simulated };
    Kind kind = Kind::Number;
    int number = 1; // the Comm Port number the session opens
    QString device;
    // How the face's message goes on when the number leads to the system
    // console, which is refused (see SerialPortMap::locate).
    ConsoleAdvice consoleAdvice;

    // Nothing, with the reason, when the text names no port.
    static std::optional<PortChoice> parse(const QString &text, QString *error);
    static std::optional<PortChoice> numbered(qint64 number, QString *error);
    // The port where none is named: QUARVZT_PORT's (an empty one is none),
    // else Comm Port 1; fromEnvironment says whether it is the variable's.
    static QString defaultPort(bool *fromEnvironment);

    // Why the port is not opened, where that is known before anything is
    // opened (a number that leads to the system console); else empty.
    QString refusal() const;

    // Makes the port's control; called on the thread that will use it.
    std::function<std::unique_ptr<CommControl>()> maker(const SimulationSettings &sim) const;
};

} // namespace Quarvzt
