#include "StubCommControl.h"

StubCommControl::StubCommControl(QObject *parent) : CommControl(parent)
{
    m_clock.start();
}

bool StubCommControl::setPortOpen(bool open)
{
    if (open && !failOpenWith.isEmpty()) {
        calls << QStringLiteral("PortOpen=failed");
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
}

QByteArray StubCommControl::Input()
{
    if (!m_open || m_input.isEmpty())
        return QByteArray();
    const qsizetype n = readSize > 0 ? readSize : m_input.size();
    const QByteArray read = m_input.left(n);
    m_input.remove(0, read.size());
    return read;
}

void StubCommControl::feed(const QByteArray &bytes)
{
    m_input += bytes;
    if (m_open)
        emit OnComm();
}
