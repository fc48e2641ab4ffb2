/*
 * Presents several ports as one control and hands each call to the port that CommPort() selects.
 * setPortOpen() picks the port, copies number, name and line settings to it and remembers it in
 * m_active, which the other calls then use. Signals come back through the connections made in
 * follow(). Changing CommPort() has no effect on an open port until the next setPortOpen().
 */
#include "RoutedCommControl.h"

std::optional<std::pair<int, Rfc2217CommControl::Address>> RoutedCommControl::parseRoute(const QString &text,
                                                                                        QString *error)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    bool isNumber = false;
    const int number = text.left(equals).toInt(&isNumber);
    // Without "=", left(-1) returns the whole text, so "7" would read as number 7; the test on
    // equals refuses it.
    if (equals < 0 || !isNumber || number < 1 || number > kHighestCommPort) {
        *error = QStringLiteral("%1 does not lead a Comm Port (1 to %2) to a port: N=rfc2217://HOST:PORT")
                         .arg(text)
                         .arg(kHighestCommPort);
        return std::nullopt;
    }
    const auto address = Rfc2217CommControl::parse(text.mid(equals + 1), error);
    if (!address)
        return std::nullopt;
    return std::make_pair(number, *address);
}

RoutedCommControl::RoutedCommControl(std::unique_ptr<CommControl> local, const Routes &routes, QObject *parent)
    : CommControl(parent), m_local(std::move(local))
{
    follow(m_local.get());
    for (const auto &[number, address] : routes) {
        auto port = std::make_unique<Rfc2217CommControl>(address);
        follow(port.get());
        m_routed[number] = std::move(port);
    }
}

RoutedCommControl::~RoutedCommControl()
{
    if (m_active)
        m_active->setPortOpen(false);
}

void RoutedCommControl::follow(CommControl *port)
{
    connect(port, &CommControl::Received, this, &CommControl::Received);
    connect(port, &CommControl::PortLost, this, &CommControl::PortLost);
    connect(port, &CommControl::OutputDropped, this, &CommControl::OutputDropped);
    // The reason is copied before the signal goes on, so a listener can read it from this control.
    connect(port, &CommControl::OpenFailed, this, [this, port] {
        takeOpenFailure(*port);
        emit OpenFailed();
    });
}

CommControl *RoutedCommControl::ledTo() const
{
    const auto routed = m_routed.find(CommPort());
    return routed == m_routed.end() ? m_local.get() : routed->second.get();
}

bool RoutedCommControl::PortOpen() const
{
    // m_active stays set when an open fails later or the port is lost, so the port itself is
    // asked.
    return m_active && m_active->PortOpen();
}

bool RoutedCommControl::setPortOpen(bool open)
{
    CommControl *port = ledTo();
    // Opening the same port again changes nothing. If the number now leads elsewhere, the former
    // port is closed first.
    if (open && m_active == port && port->PortOpen())
        return true;
    if (m_active)
        m_active->setPortOpen(false);
    m_active = nullptr;
    if (!open)
        return true;
    // Must precede the open: the network port builds its request from the line settings it holds
    // then.
    port->setCommPort(CommPort());
    port->setPortName(portName());
    port->setLineSettings(lineSettings());
    const bool opened = port->setPortOpen(true);
    takeOpenFailure(*port);
    if (opened)
        m_active = port;
    return opened;
}

void RoutedCommControl::Output(const QByteArray &text)
{
    if (m_active)
        m_active->Output(text);
}

int RoutedCommControl::readyAllowanceMs() const
{
    return (m_active ? m_active : ledTo())->readyAllowanceMs();
}

qint64 RoutedCommControl::unsentBytes() const
{
    return m_active ? m_active->OutBufferCount() : 0;
}

bool RoutedCommControl::applyLineSettings()
{
    // With no active port there is nothing to pass on; setPortOpen() copies the settings later.
    if (m_active)
        m_active->setLineSettings(lineSettings());
    return true;
}
