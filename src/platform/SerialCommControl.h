#pragma once

#include "CommControl.h"
#include "ErrorRun.h"
#include "LineSettings.h"
#include "PortHolders.h"
#include "SerialPortMap.h"

#include <QElapsedTimer>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <termios.h>

class QSocketNotifier;
class QTimer;

// The communications control over a real serial device, on UNIX systems: the
// device's descriptor itself, watched by the event loop. The port is locked in
// every way other programs look for, and nothing here ever blocks.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    // A command that has partly left when the port closes is finished in the
    // background, as long as the line goes on taking bytes: it may go this
    // long without taking one (a pseudo-terminal frees its buffer in blocks)
    // on top of the wire time of what is ahead of it, and no longer than
    // kDrainCapMs in all. One the line still holds back then is cut.
    static constexpr int kDrainStallMs = 500;
    static constexpr int kDrainCapMs = 10000;

    explicit SerialCommControl(PortLocator locator = SerialPortMap::systemLocator(),
                               QObject *parent = nullptr);
    ~SerialCommControl() override;

    bool PortOpen() const override;
    bool setPortOpen(bool open) override;

    void Output(const QByteArray &text) override;
    // Bytes handed to Output that the line has not taken yet.
    qint64 OutBufferCount() const;
    // Closed ports still finishing a command in the background.
    int drainsRunning() const { return int(m_drains.size()); }

    // Where lock files are looked for and made (the system's lock folders by default).
    void setLockDirectories(const QStringList &directories) { m_lockDirectories = directories; }

protected:
    qint64 unsentBytes() const override;
    bool applyLineSettings() override;

private:
    struct Drain;

    bool deviceGone() const;
    // What stopped the open, with the system's word for it.
    QString openFailure(const QString &device, int error) const;
    void watchDescriptor();
    void readAvailable();
    void writeQueued();
    void dropQueuedOutput();
    void loseDevice(const QString &reason);
    void closePort();
    void releaseDescriptor();
    bool adoptDrain(const QString &device);
    void drainStep(Drain *drain);
    void endDrain(Drain *drain);
    void finishDrainsNow();

    PortLocator m_locator;
    QStringList m_lockDirectories = PortHolders::lockDirectories();
    QString m_device;
    ErrorRun m_errors;

    int m_fd = -1;
    std::optional<termios> m_restore; // the device's settings before we opened it
    bool m_lowLatencySet = false;      // the driver's low-latency mode, asked for by us
    bool m_exclusiveSet = false;       // the tty's exclusive mode, set by us
    PortHolders::OwnLock m_lock;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;

    // Output the line has not taken yet, in order: m_out from m_outSent on,
    // made of whole writes whose lengths are in m_writeLengths.
    QByteArray m_out;
    qsizetype m_outSent = 0;
    std::deque<quint32> m_writeLengths;
    qsizetype m_headSent = 0; // of the first of them
    int m_dropped = 0;        // writes refused since the queue was last empty

    std::vector<std::unique_ptr<Drain>> m_drains;
};
