#pragma once

#include "adapter/Recording.h"
#include "adapter/Session.h"

#include <QObject>

namespace Quarvzt {

// Keeps what a session does in a recording, from the moment it is made: each
// master operation with its outcome, what other masters did to our own
// address (and the bytes answered), the link opened and the port lost.
// Connections end with it.
class SessionRecording : public QObject
{
    Q_OBJECT
public:
    SessionRecording(Session &session, std::unique_ptr<Recording> recording, QObject *parent = nullptr);
    Recording &recording() const { return *m_recording; }

signals:
    // Once, when a write fails and ends the recording.
    void stopped(const QString &why);

private:
    void add(const BusRecord &record);

    std::unique_ptr<Recording> m_recording;
    quint8 m_own8 = 0;
};

} // namespace Quarvzt
