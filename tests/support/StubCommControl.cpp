/*
 * Stands in for a serial port by turning opens, closes and writes into list entries and by raising
 * Received itself. The open state set in setPortOpen steers the rest: Output files a write under
 * writes or droppedWrites by it, and feed delivers nothing while the port is closed.
 */
#include "StubCommControl.h"

StubCommControl::StubCommControl(QObject *parent) : CommControl(parent)
{
    m_clock.start();
}

QString StubCommControl::describe(const LineSettings &s)
{
    const char *parity[] = {"N", "E", "O", "M", "S"};
    const char *stop[] = {"1", "1.5", "2"};
    const char *flow[] = {"None", "XOnXOff", "RtsCts", "RtsCtsAndXOnXOff"};
    return QStringLiteral("%1,%2,%3,%4,%5")
            .arg(s.baud)
            .arg(QLatin1String(parity[int(s.parity)]))
            .arg(s.dataBits)
            .arg(QLatin1String(stop[int(s.stopBits)]), QLatin1String(flow[int(s.flow)]));
}

bool StubCommControl::setPortOpen(bool open)
{
    if (open && !m_open)
        calls << QStringLiteral("CommPort=%1").arg(CommPort()) << QStringLiteral("Settings=") + describe(lineSettings());
    if (open && !failOpenWith.isEmpty()) {
        calls << QStringLiteral("PortOpen=failed");
        setOpenError(failOpenWith);
        return false;
    }
    calls << QStringLiteral("PortOpen=%1").arg(open ? "true" : "false");
    m_open = open;
    return true;
}

void StubCommControl::Output(const QByteArray &text)
{
    (m_open ? writes : droppedWrites) << text;
    *journal << text;
    if (m_open)
        writeTimesNs << m_clock.nsecsElapsed();
    if (m_open && held)
        unsent += text.size();
}

void StubCommControl::feed(const QByteArray &bytes)
{
    // A readSize of 0 gives one arrival with all the bytes. The minimum of 1 keeps the step
    // positive when bytes is empty.
    const qsizetype step = readSize > 0 ? readSize : qMax<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size() && m_open; at += step)
        emit Received(bytes.mid(at, step));
}
