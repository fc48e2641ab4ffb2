/*
 * Turns the text or number a script gives for a port into a PortChoice, and that into a factory
 * for the matching control. Text goes through parse(), which hands plain numbers on to numbered();
 * both write the reason through the error pointer, so it must not be null. maker() then picks the
 * control by kind, and its lambdas copy what they need, so they can outlive the PortChoice.
 * refusal() can be asked beforehand and opens nothing.
 */
#include "Ports.h"

#include "Ssd1306.h"

#include "SimulatedPort.h"
#include "platform/SystemCommControl.h"

#ifdef QUARVZT_RFC2217
#include "platform/Rfc2217CommControl.h"
#endif

#include <cerrno>

namespace Quarvzt {

std::optional<PortChoice> PortChoice::numbered(qint64 number, QString *error)
{
    // Checked while still 64 bits wide, so the narrowing to int below cannot wrap a huge value
    // into range.
    if (number < 1 || number > CommControl::kHighestCommPort) {
        *error = QStringLiteral("%1 is not a port number (1 to %2)").arg(number).arg(CommControl::kHighestCommPort);
        return std::nullopt;
    }
    PortChoice c;
    c.number = int(number);
    return c;
}

std::optional<PortChoice> PortChoice::parse(const QString &text, QString *error)
{
    if (text.isEmpty()) {
        *error = QStringLiteral("no port given (a port number, a device or sim)");
        return std::nullopt;
    }
    if (text == QLatin1String("sim")) {
        PortChoice c;
        c.kind = Kind::Simulated;
        return c;
    }
    if (CommControl::namesNetworkPort(text)) {
#ifdef QUARVZT_RFC2217
        const auto address = Rfc2217CommControl::parse(text, error);
        if (!address)
            return std::nullopt;
        PortChoice c;
        c.kind = Kind::Network;
        c.device = address->url();
        return c;
#else
        *error = QStringLiteral("%1: this build has no ports across the network (Qt's network module)").arg(text);
        return std::nullopt;
#endif
    }
    // Decimal only: "3" becomes port 3, while "COM3" or "0x3" fails to convert and is kept as a
    // device name. A number out of range is an error, not a device.
    bool isNumber = false;
    const qint64 n = text.toLongLong(&isNumber);
    if (isNumber)
        return numbered(n, error);
    PortChoice c;
    c.kind = Kind::Device;
    c.device = text;
    return c;
}

QString PortChoice::defaultPort(bool *fromEnvironment)
{
    const QString named = qEnvironmentVariable("QUARVZT_PORT");
    *fromEnvironment = !named.isEmpty();
    return *fromEnvironment ? named : QStringLiteral("1");
}

QString PortChoice::refusal() const
{
    if (kind != Kind::Number)
        return QString();
    const PortLookup where = SerialPortMap::systemLocator(consoleAdvice)(number);
    // Only EPERM counts here; any other lookup failure yields an empty string, as if nothing were
    // known yet.
    return where.errorNumber == EPERM ? where.error : QString();
}

std::function<std::unique_ptr<CommControl>()> PortChoice::maker(const SimulationSettings &sim) const
{
    switch (kind) {
    case Kind::Simulated:
        return [sim] {
            auto port = std::make_unique<SimulatedPort>();
            port->setPacing(sim.paced);
            port->setBusEvents(sim.eventsMs);
            port->adapter().contentionEvery = sim.contention;
            if (sim.climate)
                port->adapter().sensor().setClimate(*sim.climate);
            port->adapter().display().setPictureFile(sim.displayPicture);
            return std::unique_ptr<CommControl>(std::move(port));
        };
    case Kind::Device:
        return [device = device] {
            // The locator ignores the port number it is passed and always answers with the
            // captured device.
            auto port = std::make_unique<SystemCommControl>([device](int) { return PortLookup{device, QString()}; });
            port->setPortName(device);
            return std::unique_ptr<CommControl>(std::move(port));
        };
    case Kind::Network:
#ifdef QUARVZT_RFC2217
        return [url = device] {
            QString unused;
            // Dereferenced unchecked: this relies on device holding the url() of an address that
            // parse() accepted.
            auto port = std::make_unique<Rfc2217CommControl>(*Rfc2217CommControl::parse(url, &unused));
            port->setPortName(url);
            return std::unique_ptr<CommControl>(std::move(port));
        };
#endif
    case Kind::Number:
        break;
    }
    // Only the advice is captured, so the number itself must reach the control separately.
    return [advice = consoleAdvice] {
        return std::unique_ptr<CommControl>(std::make_unique<SystemCommControl>(SerialPortMap::systemLocator(advice)));
    };
}

} // namespace Quarvzt
