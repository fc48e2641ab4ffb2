#pragma once

#include "LineSettings.h"
#include "SerialPortMap.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The serial communications control: every byte to and from the adapter
// passes through it. Text is one byte per character (Latin-1) both ways.
// What arrives is pushed to the owner as it comes; nothing here waits.
class CommControl : public QObject
{
    Q_OBJECT
public:
    explicit CommControl(QObject *parent = nullptr);
    ~CommControl() override;

    virtual bool PortOpen() const = 0;
    // Opening can fail; then the port stays closed and OpenError() says why.
    virtual bool setPortOpen(bool open) = 0;
    QString OpenError() const { return m_openError; }
    // Whether the last open failed because another program holds the port.
    bool OpenFailedAsHeld() const { return m_held; }
    // The errno of the last failed open, where the system gave one: ENOENT
    // for a number that leads to no device, EPERM for one that leads to the
    // system console, EBUSY for a port held; else 0.
    int OpenErrno() const { return m_openErrno; }

    // Whether name is meant as a port across the network (rfc2217://...,
    // rfc2217+tls://...), whether or not this build has them.
    static bool namesNetworkPort(const QString &name)
    {
        return name.startsWith(QLatin1String("rfc2217:"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String("rfc2217+"), Qt::CaseInsensitive);
    }
    // Comm Port numbers run from 1 to this.
    static constexpr int kHighestCommPort = 99;
    // Taken while the port is closed; the next open uses it.
    void setCommPort(int number);
    int CommPort() const { return m_commPort; }
    // How messages name the port: "Comm Port N", or the name it was given
    // by (a device) when set.
    void setPortName(const QString &name) { m_portName = name; }
    QString portName() const { return m_portName; }
    // Taken at once, also while open.
    void setLineSettings(const LineSettings &settings);
    const LineSettings &lineSettings() const { return m_settings; }

    // While the line is held, writes wait in order, up to this many bytes;
    // a write beyond that is dropped whole (no command needs so much).
    static constexpr qint64 kMaxQueuedBytes = 1 << 20;

    // How long, at most, after an open that returned true, before what is
    // written can leave (a port across a network connects and settles first);
    // the open fails by then if it cannot be completed.
    virtual int readyAllowanceMs() const { return 0; }

    // A write to a closed port is dropped.
    virtual void Output(const QByteArray &text) = 0;
    // Bytes written and not yet on the wire (a held line keeps them).
    qint64 OutBufferCount() const { return unsentBytes(); }

    // Raises Sent once, from the event loop, when everything written so far
    // has left: the control's queue and the driver's buffer are empty. A
    // close before then cancels it.
    void notifyWhenSent();

signals:
    // Characters have arrived, in order; raised from the event loop, never
    // inside a write.
    void Received(const QByteArray &bytes);
    // The device went away while open; the port is closed now. Raised once
    // per loss, with the device's name and what the system said.
    void PortLost(const QString &device, const QString &reason);
    // The line has been held so long that writes were dropped: count of them
    // since the queue last ran empty.
    void OutputDropped(int count);
    // What notifyWhenSent waited for; steadyNs (DeadlineTimer::nowNs()) is
    // when the control saw it.
    void Sent(qint64 steadyNs);
    // An open that returned true could not be completed after all (a port
    // across a network whose far end refused): the port is closed, and
    // OpenError(), OpenErrno() say why, as for an open that fails at once.
    // Raised from the event loop, once.
    void OpenFailed();

protected:
    // Written and not yet on the wire as far as can be known: the control's
    // own queue and what the driver reports it still holds.
    virtual qint64 unsentBytes() const = 0;
    // Puts the line settings on the open device.
    virtual bool applyLineSettings() = 0;

    // The open failure texts both systems give. Each open starts with
    // findDevice: the device the port number leads to, or empty with the
    // reason set; then failOpen gives "Could not open Comm Port N (device): "
    // (or "Could not open NAME: " for a port given by name) and the problem.
    QString findDevice(const PortLocator &locator);
    void failOpen(const QString &device, const QString &problem, int error = 0);
    // "the port is in use by another program (holders)."
    void failHeld(const QString &device, const QString &holders);
    void setOpenError(const QString &text) { m_openError = text; }
    // Tells of a lost device from the event loop, after the caller has closed.
    void reportLost(const QString &device, const QString &reason);
    // failOpen for an open already said to have succeeded, after the caller
    // has closed: OpenFailed from the event loop. held: as failHeld's.
    void failOpenLater(const QString &device, const QString &problem, int error = 0, bool held = false);
    // Says of this control's last open what other's says of its own.
    void takeOpenFailure(const CommControl &other);

private:
    void checkSent();

    int m_commPort = 1;
    QString m_portName;
    LineSettings m_settings;
    QString m_openError;
    bool m_held = false;
    int m_openErrno = 0;
    QTimer *m_sentCheck = nullptr;
};
