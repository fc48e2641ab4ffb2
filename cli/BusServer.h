#pragma once

#include "adapter/Session.h"
#include "scripting/I2cDev.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;
struct fuse_session;

// The adapter as a Linux I2C bus: /dev/i2c-N made from user space through
// CUSE, every request answered by I2cDev on the session, one at a time, on
// the calling thread's event loop. A client's request that has reached the
// adapter runs to its end, interrupted or not: the kernel waits for its
// answer either way.
class BusServer : public QObject
{
    Q_OBJECT
public:
    // Where the kernel says which I2C buses exist; tests give a folder of their own.
    struct Places
    {
        QString root = QStringLiteral("/");
        QString cuse = QStringLiteral("/dev/cuse");
        QString lockDir = QStringLiteral("/run/lock");
    };
    static constexpr int kMaxBus = 255;
    // How often a lost port is tried again.
    static constexpr int kReopenMs = 1000;
    // How long the kernel may take to make the node once the server is up.
    static constexpr int kNodeWaitMs = 5000;

    explicit BusServer(QObject *parent = nullptr);
    ~BusServer() override;

    // Who has i2c-N already ("a kernel I2C bus", "another server's node"), or
    // nothing when it is free.
    static QString takenBy(int bus, const Places &places);

    // Takes i2c-N (bus, or the first free number when negative) before the
    // port is opened: false with the message when it is taken or CUSE is
    // not there.
    bool reserve(int bus, const Places &places, QString *error);
    // Makes the node for the session's bus and gives it to the group (gid
    // -1: root's alone); reopen opens the port and link again after a loss.
    bool start(Quarvzt::Session &session, std::function<bool()> reopen, int gid, QString *error);
    QString node() const { return QStringLiteral("/dev/i2c-%1").arg(m_bus); }

    // Serves until stop() says true (asked every kStopCheckMs) or the kernel
    // ends the device. False when the kernel ended it.
    static constexpr int kStopCheckMs = 20;
    bool serve(const std::function<bool()> &stop);

    // Called by the CUSE callbacks.
    void open(void *req, void *fi);
    void release(void *req, void *fi);
    void read(void *req, size_t size, void *fi);
    void write(void *req, const char *buf, size_t size, void *fi);
    void ioctl(void *req, int cmd, void *arg, void *fi, unsigned flags, const void *in, size_t inSize, size_t outSize);
    void initDone() { m_initDone = true; }

signals:
    // Said to the operator: a port lost, back again.
    void said(const QString &line);

private:
    void take();
    void tryReopen();
    void smbusIoctl(void *req, const void *arg, const void *in, size_t inSize, size_t outSize, const Quarvzt::I2cDev::Client &client);
    void rdwrIoctl(void *req, const void *arg, const void *in, size_t inSize, size_t outSize);

    std::optional<Quarvzt::I2cDev> m_dev;
    std::function<bool()> m_reopen;
    std::unique_ptr<QLockFile> m_lock;
    Places m_places;
    fuse_session *m_fuse = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    struct Buffer;
    std::unique_ptr<Buffer> m_buffer;
    int m_bus = -1;
    bool m_initDone = false;
    bool m_ended = false;
    bool m_lost = false; // from the port's loss until it is open again: requests get ENODEV
    bool m_reopening = false;
    bool m_busy = false; // a request is being answered
    qint64 m_nextReopenMs = 0;
    std::map<quint64, Quarvzt::I2cDev::Client> m_clients;
    quint64 m_nextClient = 1;
};
