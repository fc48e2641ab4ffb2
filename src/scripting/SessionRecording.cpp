/*
 * Listens to a Session's signals and turns them into BusRecords for the Recording it owns. Each
 * handler fills in one record and passes it to add, the single way into the recording. The own
 * address arrives with the opened signal and is kept for later slave events, so a recorder made
 * after the link opened labels those with 0 until the next opening.
 */
#include "SessionRecording.h"

#include "Rules.h"

#include "platform/DeadlineTimer.h"

namespace Quarvzt {

SessionRecording::SessionRecording(Session &session, std::unique_ptr<Recording> recording, QObject *parent)
    : QObject(parent), m_recording(std::move(recording))
{
    // Passing this as the context object drops the connection when the recorder is destroyed, so
    // the lambda cannot run on a dead object.
    connect(&session, &Session::performed, this,
            [this](const char *op, quint8 address8, const QByteArray &wrote, const Outcome &o) {
                BusRecord r;
                // Wrapped in a QByteArray so that the comparisons look at the text and not the
                // pointer; any name but "write" and "read" is kept as WriteRead.
                const QByteArray name(op);
                r.kind = name == "write" ? BusRecord::Kind::Write
                         : name == "read" ? BusRecord::Kind::Read
                                          : BusRecord::Kind::WriteRead;
                r.address8 = address8;
                r.wrote = wrote;
                r.read = o.data;
                r.ok = o.ok();
                r.notAcknowledged = o.status == Outcome::Status::NotAcknowledged;
                if (!r.ok)
                    r.note = describe(o);
                r.startNs = o.startNs;
                r.endNs = o.endNs;
                add(r);
            });
    connect(&session, &Session::slaveEvent, this, [this](const SlaveEvent &e) {
        BusRecord r;
        switch (e.kind) {
        case SlaveEvent::Kind::SlaveReceive:
            r.kind = BusRecord::Kind::SlaveReceive;
            r.address8 = m_own8;
            // wrote and read are seen from the master's side: bytes we receive were written by the
            // other master, and those we answer with go into read.
            r.wrote = e.data;
            break;
        case SlaveEvent::Kind::GeneralCall:
            r.kind = BusRecord::Kind::GeneralCall;
            r.wrote = e.data;
            break;
        case SlaveEvent::Kind::SlaveTransmitRequest:
            r.kind = BusRecord::Kind::SlaveTransmit;
            r.address8 = m_own8;
            r.read = e.data;
            break;
        case SlaveEvent::Kind::SlaveTransmitComplete:
        case SlaveEvent::Kind::SlaveTransmitNotActive:
            return; // the end of a request already kept, or nothing on the bus
        }
        r.startNs = r.endNs = e.atNs;
        add(r);
    });
    connect(&session, &Session::opened, this, [this](const QString &port, quint8 own8) {
        m_own8 = own8;
        BusRecord r;
        r.kind = BusRecord::Kind::PortOpened;
        // Shown in 7-bit form, padded to two hex digits: 0x6E appears as 0x37.
        r.note = QStringLiteral("the link is open on %1, own address 0x%2").arg(port).arg(own8 >> 1, 2, 16, QLatin1Char('0'));
        // The signal carries no time, so the record is stamped when this handler runs.
        r.startNs = r.endNs = DeadlineTimer::nowNs();
        add(r);
    });
    connect(&session, &Session::portLost, this, [this](const QString &device, const QString &reason) {
        BusRecord r;
        r.kind = BusRecord::Kind::PortLost;
        r.ok = false;
        r.note = QStringLiteral("the device %1 went away (%2)").arg(device, reason);
        r.startNs = r.endNs = DeadlineTimer::nowNs();
        add(r);
    });
}

void SessionRecording::add(const BusRecord &record)
{
    // A true result means the recording has stopped, and its error() supplies the reason passed
    // on.
    if (m_recording->add(record))
        emit stopped(m_recording->error());
}

} // namespace Quarvzt
