#include "Ports.h"

#include "Ssd1306.h"

#include "SimulatedPort.h"
#include "platform/SystemCommControl.h"

namespace Quarvzt {

std::optional<PortChoice> PortChoice::numbered(qint64 number, QString *error)
{
    if (number < 1 || number > 99) {
        *error = QStringLiteral("%1 is not a port number (1 to 99)").arg(number);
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
    bool isNumber = false;
    const qint64 n = text.toLongLong(&isNumber);
    if (isNumber)
        return numbered(n, error);
    PortChoice c;
    c.kind = Kind::Device;
    c.device = text;
    return c;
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
            auto port = std::make_unique<SystemCommControl>([device](int) { return PortLookup{device, QString()}; });
            port->setPortName(device);
            return std::unique_ptr<CommControl>(std::move(port));
        };
    case Kind::Number:
        break;
    }
    return [] { return std::unique_ptr<CommControl>(std::make_unique<SystemCommControl>()); };
}

} // namespace Quarvzt
