#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout) end the program as
// closing its window does: the event loop returns, so the port is released
// and its lock file removed by the objects that hold them. The handler only
// writes to a socket; the loop does the rest.
class EndOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndOnSignals(QObject *parent = nullptr);
    ~EndOnSignals() override;

    // The signal that ended the loop, 0 when none did.
    int caught() const { return m_caught; }
    // With everything released, the program ends by that signal, as the
    // shell or the session that sent it expects; returns code when none came.
    int finish(int code) const;

private:
    void take();

    QSocketNotifier *m_notifier = nullptr;
    int m_caught = 0;
};
