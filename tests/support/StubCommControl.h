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
    bool setPortOpen(bool open) override;
    QString OpenError() const override { return failOpenWith; }

    void setCommPort(int number) override { calls << QStringLiteral("CommPort=%1").arg(number); m_commPort = number; }
    int CommPort() const override { return m_commPort; }
    void setHandshaking(int mode) override { calls << QStringLiteral("Handshaking=%1").arg(mode); }
    void setInputLen(int length) override { calls << QStringLiteral("InputLen=%1").arg(length); }
    void setInputMode(int mode) override { calls << QStringLiteral("InputMode=%1").arg(mode); }
    bool setSettings(const QString &settings) override { calls << QStringLiteral("Settings=") + settings; return true; }

    void Output(const QByteArray &text) override;
    int InBufferCount() const override { return m_open ? int(m_input.size()) : 0; }
    QByteArray Input() override;

    void feed(const QByteArray &bytes);

    QList<QByteArray> writes;         // every write while open, one entry per write
    QList<qint64> writeTimesNs;       // when each of writes was made
    QList<QByteArray> droppedWrites;  // writes that met a closed port
    QStringList calls;                // settings and open/close, in order
    QString failOpenWith;             // non-empty: the next opens fail with this reason
    int readSize = 1;                 // characters one Input gives at most; 0: all waiting
    qint64 unsent = 0;                // bytes the line has not taken yet, as the driver would say
    // Every write, open or not, in a record that outlives the control.
    std::shared_ptr<QList<QByteArray>> journal = std::make_shared<QList<QByteArray>>();

protected:
    qint64 unsentBytes() const override { return unsent; }

private:
    bool m_open = false;
    int m_commPort = 1;
    QByteArray m_input;
    QElapsedTimer m_clock;
};
