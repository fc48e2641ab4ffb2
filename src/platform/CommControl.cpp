#include "CommControl.h"

#include "DeadlineTimer.h"

#include <QTimer>

namespace {
// A few bytes at 19200 baud take about half a millisecond each.
constexpr int kSentPollMs = 1;
} // namespace

CommControl::CommControl(QObject *parent) : QObject(parent) {}

CommControl::~CommControl() = default;

void CommControl::notifyWhenSent()
{
    if (!m_sentCheck) {
        m_sentCheck = new QTimer(this);
        m_sentCheck->setSingleShot(true);
        m_sentCheck->setTimerType(Qt::PreciseTimer);
        connect(m_sentCheck, &QTimer::timeout, this, &CommControl::checkSent);
    }
    m_sentCheck->start(0);
}

void CommControl::checkSent()
{
    if (!PortOpen())
        return;
    if (unsentBytes() > 0) {
        m_sentCheck->start(kSentPollMs);
        return;
    }
    emit Sent(DeadlineTimer::nowNs());
}
