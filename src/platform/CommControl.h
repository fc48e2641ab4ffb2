#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The serial communications control of the window: every byte to and from the
// adapter passes through it. Text is one byte per character (Latin-1) both ways.
class CommControl : public QObject
{
    Q_OBJECT
public:
    explicit CommControl(QObject *parent = nullptr);
    ~CommControl() override;

    // The values of setHandshaking.
    enum Handshaking { comNone = 0, comXOnXoff = 1, comRTS = 2, comRTSXOnXOff = 3 };

    virtual bool PortOpen() const = 0;
    // Opening can fail; then the port stays closed and OpenError() says why.
    virtual bool setPortOpen(bool open) = 0;
    virtual QString OpenError() const = 0;

    virtual void setCommPort(int number) = 0;
    virtual int CommPort() const = 0;
    virtual void setHandshaking(int mode) = 0;
    virtual void setInputLen(int length) = 0;
    virtual void setInputMode(int mode) = 0;
    virtual bool setSettings(const QString &settings) = 0;

    // While the line is held, writes wait in order, up to this many bytes;
    // a write beyond that is dropped whole (no command needs so much).
    static constexpr qint64 kMaxQueuedBytes = 1 << 20;

    // A write to a closed port is dropped.
    virtual void Output(const QByteArray &text) = 0;
    virtual int InBufferCount() const = 0;
    virtual QByteArray Input() = 0;

    // Raises Sent once, from the event loop, when everything written so far
    // has left: the control's queue and the driver's buffer are empty. A
    // close before then cancels it.
    void notifyWhenSent();

signals:
    // Characters have arrived; raised from the event loop, never inside a write.
    void OnComm();
    // The device went away while open; the port is closed now. Raised once per
    // loss, with the device's name.
    void PortLost(const QString &device);
    // The line has been held so long that writes were dropped: count of them
    // since the queue last ran empty.
    void OutputDropped(int count);
    // What notifyWhenSent waited for; steadyNs (DeadlineTimer::nowNs()) is
    // when the control saw it.
    void Sent(qint64 steadyNs);

protected:
    // Written and not yet on the wire as far as can be known: the control's
    // own queue and what the driver reports it still holds.
    virtual qint64 unsentBytes() const = 0;

private:
    void checkSent();

    QTimer *m_sentCheck = nullptr;
};
