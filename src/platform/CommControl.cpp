/*
 * Keeps a serial port's number and line settings, words the reason when an open fails, and tells
 * listeners about loss, late failure and finished sending. findDevice wipes the last failure
 * before a lookup, and the fail methods then fill in the same three fields: text, errno and held
 * flag. Loss and late failure are signalled through the event loop, so no slot runs inside the
 * call that reports them.
 */
#include "CommControl.h"

#include <cerrno>

#include "DeadlineTimer.h"

#include <QTimer>

namespace {
// A few bytes at 19200 baud take about half a millisecond each.
constexpr int kSentPollMs = 1;
} // namespace

CommControl::CommControl(QObject *parent) : QObject(parent) {}

CommControl::~CommControl() = default;

// A number given while the port is open is ignored, not kept for the next open.
void CommControl::setCommPort(int number)
{
    if (!PortOpen())
        m_commPort = number;
}

void CommControl::setLineSettings(const LineSettings &settings)
{
    m_settings = settings;
    if (PortOpen())
        applyLineSettings();
}

void CommControl::failHeld(const QString &device, const QString &holders)
{
    failOpen(device, holders.isEmpty() ? QStringLiteral("the port is in use by another program.")
                                       : QStringLiteral("the port is in use by another program (%1).").arg(holders),
             EBUSY);
    // Must follow failOpen, which clears the flag.
    m_held = true;
}

void CommControl::failOpen(const QString &device, const QString &problem, int error)
{
    m_held = false;
    m_openErrno = error;
    m_openError = m_portName.isEmpty() ? QStringLiteral("Could not open Comm Port %1 (%2): %3").arg(QString::number(m_commPort), device, problem)
                                       : QStringLiteral("Could not open %1: %2").arg(m_portName, problem);
}

QString CommControl::findDevice(const PortLocator &locator)
{
    m_openError.clear();
    m_held = false;
    m_openErrno = 0;
    const PortLookup where = locator ? locator(m_commPort) : PortLookup{};
    // An empty device means failure; the locator's own errno and text win, and ENOENT or the stock
    // sentence stands in for whichever it left out.
    if (where.device.isEmpty()) {
        m_openErrno = where.errorNumber != 0 ? where.errorNumber : ENOENT;
        m_openError = where.error.isEmpty() ? QStringLiteral("Comm Port %1 does not exist.").arg(m_commPort) : where.error;
    }
    return where.device;
}

void CommControl::reportLost(const QString &device, const QString &reason)
{
    QMetaObject::invokeMethod(this, [this, device, reason] { emit PortLost(device, reason); }, Qt::QueuedConnection);
}

// The failure can be read at once; only OpenFailed waits for the event loop.
void CommControl::failOpenLater(const QString &device, const QString &problem, int error, bool held)
{
    failOpen(device, problem, error);
    m_held = held;
    QMetaObject::invokeMethod(this, [this] { emit OpenFailed(); }, Qt::QueuedConnection);
}

void CommControl::takeOpenFailure(const CommControl &other)
{
    m_openError = other.m_openError;
    m_held = other.m_held;
    m_openErrno = other.m_openErrno;
}

void CommControl::notifyWhenSent()
{
    if (!m_sentCheck) {
        m_sentCheck = new QTimer(this);
        m_sentCheck->setSingleShot(true);
        m_sentCheck->setTimerType(Qt::PreciseTimer);
        connect(m_sentCheck, &QTimer::timeout, this, &CommControl::checkSent);
    }
    // Restarting the one timer replaces a pending check, so calls in quick succession end in a
    // single Sent.
    m_sentCheck->start(0);
}

void CommControl::checkSent()
{
    // A port closed meanwhile ends the polling without Sent.
    if (!PortOpen())
        return;
    if (unsentBytes() > 0) {
        m_sentCheck->start(kSentPollMs);
        return;
    }
    emit Sent(DeadlineTimer::nowNs());
}
