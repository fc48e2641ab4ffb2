/*
 * Drives the open sequence as a chain of events. open() sets up the port and calls reopen(), which
 * sends the reset and asks for notice when it has left; that notice starts the pause, and its
 * timeout runs resetPassed(). m_awaitingReset and m_resetPause hold the stage reached, so closing,
 * losing or failing to open the port clears both. Bytes that arrive pass through m_receiver and
 * leave as answered.
 */
#include "Link.h"

#include "CommandSet.h"

#include "platform/CommControl.h"
#include "platform/DeadlineTimer.h"

namespace Quarvzt {

Link::Link(std::unique_ptr<CommControl> port, QObject *parent)
    : QObject(parent), m_port(std::move(port)), m_resetPause(new DeadlineTimer(kResetPauseMs, this))
{
    connect(m_resetPause, &DeadlineTimer::timeout, this, &Link::resetPassed);
    if (m_port) {
        connect(m_port.get(), &CommControl::Received, this, &Link::received);
        connect(m_port.get(), &CommControl::PortLost, this, [this](const QString &device, const QString &reason) {
            m_resetPause->stop();
            m_awaitingReset = false;
            emit portLost(device, reason);
        });
        connect(m_port.get(), &CommControl::OpenFailed, this, [this] {
            m_resetPause->stop();
            m_awaitingReset = false;
            emit openFailed();
        });
        connect(m_port.get(), &CommControl::OutputDropped, this, &Link::outputDropped);
        // The pause counts from when the reset has left, not from when it
        // was handed to the driver.
        connect(m_port.get(), &CommControl::Sent, this, [this](qint64 sentNs) {
            // A Sent without a reset outstanding is ignored, and the flag falls first so that a
            // later Sent cannot restart the pause.
            if (m_awaitingReset) {
                m_awaitingReset = false;
                m_resetPause->startFrom(sentNs);
            }
        });
    }
}

Link::~Link()
{
    if (m_port) {
        // Disconnected before closing, so that nothing the port emits meanwhile reaches a Link
        // under destruction.
        m_port->disconnect(this);
        m_port->setPortOpen(false);
    }
}

bool Link::open(int portNumber, const QByteArray &ownAddress)
{
    // A pause left from an earlier open must not run out into the new sequence.
    m_resetPause->stop();
    m_awaitingReset = false;
    if (m_port->PortOpen())
        m_port->setPortOpen(false);
    m_port->setCommPort(portNumber);
    m_port->setLineSettings(LineSettings::adapter());
    if (!m_port->setPortOpen(true))
        return false;
    // Kept because it goes out only after the pause, and again after each reopen(). A failed open
    // leaves the previous address in place.
    m_ownAddress = ownAddress;
    reopen();
    return true;
}

void Link::reopen()
{
    m_resetPause->stop();
    CommandSet::SendResetCommand(*m_port);
    m_awaitingReset = true;
    m_port->notifyWhenSent();
}

void Link::resetPassed()
{
    // With the timer stopped and m_awaitingReset already down, isResetting() is false when
    // openSent goes out.
    m_resetPause->stop();
    CommandSet::SendOwnAddress(*m_port, m_ownAddress);
    CommandSet::SendOpenLink(*m_port);
    emit openSent();
}

QString Link::openError() const { return m_port->OpenError(); }
bool Link::isOpen() const { return m_port->PortOpen(); }
int Link::portNumber() const { return m_port->CommPort(); }
bool Link::isResetting() const { return m_awaitingReset || m_resetPause->isActive(); }

void Link::closePort()
{
    m_resetPause->stop();
    m_awaitingReset = false;
    m_port->setPortOpen(false);
}

void Link::sendCloseLink() { CommandSet::SendCloseLink(*m_port); }
void Link::sendDestination(const QByteArray &address) { CommandSet::SendDestination(*m_port, address); }
void Link::sendMasterTx(const QByteArray &data) { CommandSet::SendMasterTx(*m_port, data); }
void Link::sendMasterTxRx(const QByteArray &data) { CommandSet::SendMasterTxRx(*m_port, data); }
void Link::sendMasterRx(const QByteArray &bytesToRead) { CommandSet::SendMasterRx(*m_port, bytesToRead); }
void Link::sendSlaveTx(const QByteArray &data) { CommandSet::SendSlaveTx(*m_port, data); }

void Link::received(const QByteArray &bytes)
{
    // Each character in turn; a closed port (the close confirmation) ends
    // the arrival, and what came behind it is not the adapter's any more.
    for (const char c : bytes) {
        if (auto line = m_receiver.take(c))
            emit answered(*line, DeadlineTimer::nowNs());
        // Checked after the emit, since a directly connected handler may have called closePort().
        if (!m_port->PortOpen())
            return;
    }
}

} // namespace Quarvzt
