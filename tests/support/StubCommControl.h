#pragma once

#include "platform/CommControl.h"

#include <QElapsedTimer>
#include <QList>

#include <memory>

// A communications control with no device: records every call and write, and
// takes input through feed(), which raises the arrival event at once.
class StubCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit StubCommControl(QObject *parent = nullptr);

    bool PortOpen() const override { return m_open; }
    // Each open is recorded with the port number and line settings it has.
    bool setPortOpen(bool open) override;

    void Output(const QByteArray &text) override;

    // Delivers the bytes at once, readSize at a time, as arrivals do; the
    // rest is dropped when the port closes on the way.
    void feed(const QByteArray &bytes);
    // An open that had succeeded fails after all, as a port across a network
    // does when its far end refuses: closed, then OpenFailed from the event loop.
    void failPendingOpen(const QString &problem, int error, bool held = false)
    {
        calls << QStringLiteral("PortOpen=failed later");
        m_open = false;
        failOpenLater(QStringLiteral("stub"), problem, error, held);
    }
    // The line settings as "19200,N,8,1,XOnXOff".
    static QString describe(const LineSettings &settings);
    // Forgets the writes and calls recorded so far.
    void clearRecords()
    {
        writes.clear();
        writeTimesNs.clear();
        droppedWrites.clear();
        calls.clear();
    }

    QList<QByteArray> writes;         // every write while open, one entry per write
    QList<qint64> writeTimesNs;       // when each of writes was made
    QList<QByteArray> droppedWrites;  // writes that met a closed port
    QStringList calls;                // opens with their settings, and closes, in order
    QString failOpenWith;             // non-empty: the next opens fail with this reason
    int readSize = 1;                 // characters one arrival carries at most; 0: all fed
    qint64 unsent = 0;                // bytes the line has not taken yet, as the driver would say
    bool held = false;                // the line takes nothing: each write adds to unsent
    // Every write, open or not, in a record that outlives the control.
    std::shared_ptr<QList<QByteArray>> journal = std::make_shared<QList<QByteArray>>();

protected:
    qint64 unsentBytes() const override { return unsent; }
    bool applyLineSettings() override { return true; }

private:
    bool m_open = false;
    QElapsedTimer m_clock;
};
