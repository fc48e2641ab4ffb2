/*
 * Turns the requests the kernel queues for a user-space i2c-N character device into I2cDev calls
 * and sends the results back through libfuse. A caller runs reserve, start and serve in that
 * order: the number is picked and locked, then the CUSE session comes up and its node appears,
 * then the event loop turns. In that loop a socket notifier calls take, which receives one request
 * and dispatches it through kOps to the matching handler. The handlers share the per-open state in
 * m_clients and the flag m_lost, which fails transfers with ENODEV until tryReopen succeeds.
 */
#include "BusServer.h"

// libfuse's headers read this macro to choose the API they declare, so it has to stand before both
// includes.
#define FUSE_USE_VERSION 31
#include <cuse_lowlevel.h>
#include <fuse_lowlevel.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/i2c-dev.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Quarvzt::I2cDev;

// libfuse allocates mem with malloc on the first receive and uses it again for later ones, so one
// Buffer serves the whole session and frees it once at the end.
struct BusServer::Buffer
{
    fuse_buf buf{};
    ~Buffer() { std::free(buf.mem); }
};

namespace {

BusServer *server(fuse_req_t req)
{
    return static_cast<BusServer *>(fuse_req_userdata(req));
}

void onInit(void *, fuse_conn_info *conn)
{
    // One buffer read whole: the event loop reads the device itself.
    conn->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

// The lambdas capture nothing, so they convert to the plain function pointers libfuse takes; the
// object comes back from the user data that start hands to the setup. The offsets of read and
// write are dropped because open marks the file nonseekable.
const cuse_lowlevel_ops kOps = [] {
    cuse_lowlevel_ops o{};
    o.init = onInit;
    o.init_done = [](void *self) { static_cast<BusServer *>(self)->initDone(); };
    o.open = [](fuse_req_t req, fuse_file_info *fi) { server(req)->open(req, fi); };
    o.release = [](fuse_req_t req, fuse_file_info *fi) { server(req)->release(req, fi); };
    o.read = [](fuse_req_t req, size_t size, off_t, fuse_file_info *fi) { server(req)->read(req, size, fi); };
    o.write = [](fuse_req_t req, const char *buf, size_t size, off_t, fuse_file_info *fi) {
        server(req)->write(req, buf, size, fi);
    };
    o.ioctl = [](fuse_req_t req, int cmd, void *arg, fuse_file_info *fi, unsigned flags, const void *in, size_t inSize,
                 size_t outSize) { server(req)->ioctl(req, cmd, arg, fi, flags, in, inSize, outSize); };
    return o;
}();

// Takes the convention of the I2cDev calls: a negative result is a negated errno, so -EINVAL goes
// out as the error EINVAL, and zero or more becomes the ioctl's return value with no data.
void reply(fuse_req_t req, int result)
{
    if (result < 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_ioctl(req, result, nullptr, 0);
}

// The request's own structure, which the first call does not bring: asked
// for again with it, and false, until it is there.
template <typename T>
bool fetched(fuse_req_t req, const void *arg, const void *in, size_t inSize, T *out)
{
    // An unrestricted ioctl first arrives with no input. The retry reply names the address and
    // length wanted, and the kernel copies that range and sends the ioctl again. On false the
    // request is already answered, so the caller must return without another reply.
    if (inSize < sizeof *out) {
        const iovec iv{const_cast<void *>(arg), sizeof *out};
        fuse_reply_ioctl_retry(req, &iv, 1, nullptr, 0);
        return false;
    }
    std::memcpy(out, in, sizeof *out);
    return true;
}

// What the kernel's CUSE says goes to the standard error as the tool's lines do.
void logLine(fuse_log_level, const char *format, va_list args)
{
    std::fputs("quarvzt-i2c: ", stderr);
    std::vfprintf(stderr, format, args);
}

// The steady clock keeps the reopen delay right when the system's time of day is changed.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

BusServer::BusServer(QObject *parent) : QObject(parent), m_buffer(std::make_unique<Buffer>()) {}

BusServer::~BusServer()
{
    // The notifier watches the session's descriptor, so it has to go before the session that
    // closes it; left to the QObject parent it would be deleted later.
    delete m_notifier;
    // Closing the channel removes the node.
    if (m_fuse)
        fuse_session_destroy(m_fuse);
}

QString BusServer::takenBy(int bus, const Places &places)
{
    const QString name = QStringLiteral("i2c-%1").arg(bus);
    static const struct
    {
        const char *folder;
        const char *who;
    } kHolders[] = {
        {"sys/bus/i2c/devices/", "a kernel I2C bus"},
        {"sys/class/i2c-dev/", "a kernel I2C bus"},
        {"sys/class/cuse/", "another program's device"},
        {"dev/", "a device node"},
    };
    // The first match names the holder, so the order matters: a kernel bus that has a node too is
    // reported as a kernel bus, not as a device node. For bus 3 and root "/" the first path is
    // /sys/bus/i2c/devices/i2c-3, so root must end with a slash.
    for (const auto &h : kHolders) {
        const QString path = places.root + QLatin1String(h.folder) + name;
        if (QFileInfo::exists(path))
            return QStringLiteral("%1 has it (%2)").arg(QLatin1String(h.who), path);
    }
    return QString();
}

bool BusServer::reserve(int bus, const Places &places, QString *error)
{
    // Kept for start, which builds the node's path from the same root.
    m_places = places;
    // A server that starts beside this one sees the lock before the node exists.
    const auto lock = [&](int n, QString *why) {
        auto file = std::make_unique<QLockFile>(QStringLiteral("%1/quarvzt-i2c-%2.lock").arg(places.lockDir).arg(n));
        // By default QLockFile calls a lock stale after 30 s, even one whose server still runs.
        // Zero turns that age test off; a lock left by a dead process can still be taken over.
        file->setStaleLockTime(0);
        if (file->tryLock(0)) {
            // The lock lives as long as this object, which keeps other servers off the number for
            // the whole run.
            m_lock = std::move(file);
            return true;
        }
        qint64 pid = 0;
        QString host, app;
        if (file->error() == QLockFile::LockFailedError && file->getLockInfo(&pid, &host, &app))
            *why = QStringLiteral("another quarvzt-i2c serve has it (pid %1)").arg(pid);
        else
            *why = QStringLiteral("cannot make the lock file in %1").arg(places.lockDir);
        return false;
    };
    QString why;
    if (bus >= 0) {
        why = takenBy(bus, places);
        // lock is tried only when takenBy found nothing, so why holds the reason of whichever
        // check failed.
        if (!why.isEmpty() || !lock(bus, &why)) {
            *error = QStringLiteral("i2c-%1 is taken: %2").arg(bus).arg(why);
            return false;
        }
    } else {
        // A number counts as free only if nothing holds it and its lock can be had. With i2c-0 in
        // sysfs and i2c-1 locked by another server, the loop ends with bus 2.
        for (int n = 0; n <= kMaxBus && bus < 0; ++n) {
            if (takenBy(n, places).isEmpty() && lock(n, &why))
                bus = n;
        }
        if (bus < 0) {
            *error = QStringLiteral("no bus number from 0 to %1 is free").arg(kMaxBus);
            return false;
        }
    }
    m_bus = bus;
    const QByteArray cuse = places.cuse.toLocal8Bit();
    // Existence is tested apart from permission so that a missing module and a missing privilege
    // get different messages. The lock taken above stays held if either test fails.
    if (::access(cuse.constData(), F_OK) != 0) {
        *error = QStringLiteral("%1 is missing: this kernel has no CUSE, or its module is not loaded (modprobe cuse)")
                         .arg(places.cuse);
        return false;
    }
    if (::access(cuse.constData(), R_OK | W_OK) != 0) {
        *error = QStringLiteral("%1: %2 (serving a bus needs root)").arg(places.cuse, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Needs a successful reserve first, since the bus number and the places come from there.
bool BusServer::start(Quarvzt::Session &session, std::function<bool()> reopen, int gid, QString *error)
{
    const int bus = m_bus;
    m_dev.emplace(session);
    m_reopen = std::move(reopen);
    connect(&session, &Quarvzt::Session::portLost, this, [this](const QString &device, const QString &reason) {
        // Further losses signalled before the port is back are ignored: they would repeat the
        // message and push the next attempt away.
        if (m_lost)
            return;
        m_lost = true;
        m_nextReopenMs = nowMs() + kReopenMs;
        emit said(QStringLiteral("serve: the port %1 was lost (%2): every operation on %3 fails with ENODEV until it "
                                 "is back; opening it again every second")
                          .arg(device, reason, node()));
    });

    // The kernel takes the device's name from this entry, "DEVNAME=i2c-3" for bus 3.
    const QByteArray devName = QStringLiteral("DEVNAME=i2c-%1").arg(bus).toLatin1();
    const char *info[] = {devName.constData()};
    cuse_info ci{};
    ci.dev_info_argc = 1;
    ci.dev_info_argv = info;
    // The i2c ioctls carry no size: their data is fetched as it is found.
    ci.flags = CUSE_UNRESTRICTED_IOCTL;
    // Without -f libfuse would fork into the background and leave the Qt program behind; -s asks
    // for a single thread, as the event loop is the one reader. The arrays are writable because
    // argv is not const, and the count of 3 leaves out the closing null.
    char program[] = "quarvzt-i2c", foreground[] = "-f", single[] = "-s";
    char *argv[] = {program, foreground, single, nullptr};
    int multithreaded = 0;
    fuse_set_log_func(logLine);
    m_fuse = cuse_lowlevel_setup(3, argv, &ci, &kOps, &multithreaded, this);
    if (!m_fuse) {
        *error = QStringLiteral("CUSE did not start");
        return false;
    }
    // Ctrl+C and SIGTERM are the program's: it ends the session first.
    fuse_remove_signal_handlers(m_fuse);
    // Non-blocking, so that a wake-up with no request behind it ends in EAGAIN instead of stalling
    // the event loop.
    const int fd = fuse_session_fd(m_fuse);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BusServer::take);

    // The kernel makes the node once it has the answer to its first request.
    const QString nodePath = m_places.root + QStringLiteral("dev/i2c-%1").arg(bus);
    const QByteArray nodeBytes = nodePath.toLocal8Bit();
    // Both halves are needed: m_initDone tells that the handshake is over, and the stat that a
    // character device, not some other file, stands at the path.
    const auto made = [&] {
        struct stat st {};
        return m_initDone && ::stat(nodeBytes.constData(), &st) == 0 && S_ISCHR(st.st_mode);
    };
    // The handshake is itself a request that take answers, and take runs only while an event loop
    // turns, so a plain sleep here would never see the node. The poll looks every 10 ms and the
    // single shot gives up after kNodeWaitMs.
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (m_ended || made())
            wait.quit();
    });
    poll.start(10);
    QTimer::singleShot(kNodeWaitMs, &wait, &QEventLoop::quit);
    wait.exec();
    if (m_ended) {
        *error = QStringLiteral("the kernel refused i2c-%1 (another device of that name?)").arg(bus);
        return false;
    }
    if (!made()) {
        *error = QStringLiteral("the kernel made no %1 within %2 s").arg(nodePath).arg(kNodeWaitMs / 1000);
        return false;
    }
    // The group is set before the mode, so the 0660 bits never apply to the group the node was
    // created with. A negative gid skips chown and leaves the node to its owner.
    const bool given = gid >= 0 ? ::chown(nodeBytes.constData(), 0, gid_t(gid)) == 0 && ::chmod(nodeBytes.constData(), 0660) == 0
                                : ::chmod(nodeBytes.constData(), 0600) == 0;
    if (!given) {
        *error = QStringLiteral("%1: cannot set its owner and mode: %2").arg(nodePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool BusServer::serve(const std::function<bool()> &stop)
{
    QEventLoop loop;
    QTimer check;
    // Requests do not wait for this timer, as the notifier brings them. It asks for the stop,
    // notices that take has set m_ended, and starts the reopening.
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (stop() || m_ended) {
            loop.quit();
            return;
        }
        // If a request or m_reopen turns an event loop of its own, this timer can fire inside it;
        // m_busy and m_reopening then keep a reopening from starting under a transfer or within
        // another one.
        if (m_lost && !m_reopening && !m_busy && nowMs() >= m_nextReopenMs)
            tryReopen();
    });
    check.start(kStopCheckMs);
    if (!m_ended)
        loop.exec();
    return !m_ended;
}

void BusServer::tryReopen()
{
    m_reopening = true;
    const bool back = m_reopen();
    m_reopening = false;
    if (!back) {
        // Counted from the end of the attempt, so even a slow failure is followed by a full
        // kReopenMs of serving. m_clients is left alone, and programs with the node open keep
        // their settings through a loss.
        m_nextReopenMs = nowMs() + kReopenMs;
        return;
    }
    m_lost = false;
    emit said(QStringLiteral("serve: the port is back: %1 works again").arg(node()));
}

void BusServer::take()
{
    // Off while the request is handled: the descriptor may already hold the next one, and an event
    // loop turned by a handler would then call take again and overwrite m_buffer in use. One
    // request is taken per call; if more wait, the notifier fires again.
    m_notifier->setEnabled(false);
    m_busy = true;
    const int r = fuse_session_receive_buf(m_fuse, &m_buffer->buf);
    if (r > 0)
        fuse_session_process_buf(m_fuse, &m_buffer->buf);
    m_busy = false;
    // Anything but a request or a signal: the kernel ended the device.
    if ((r <= 0 && r != -EINTR && r != -EAGAIN) || fuse_session_exited(m_fuse)) {
        // The notifier stays off here, or the dead descriptor could wake the loop over and over.
        // The timers in start and serve see the flag and quit.
        m_ended = true;
        return;
    }
    m_notifier->setEnabled(true);
}

// Each open gets its own handle and Client, so one program's slave address does not change
// another's. Descriptors duplicated from one open share it, as the kernel sends a single open for
// them.
void BusServer::open(void *req, void *fi)
{
    auto *info = static_cast<fuse_file_info *>(fi);
    info->fh = m_nextClient++;
    info->nonseekable = 1;
    m_clients[info->fh] = I2cDev::Client();
    fuse_reply_open(fuse_req_t(req), info);
}

void BusServer::release(void *req, void *fi)
{
    // The kernel sends this once the last descriptor of the open file is closed, so no later
    // request carries the handle.
    m_clients.erase(static_cast<fuse_file_info *>(fi)->fh);
    fuse_reply_err(fuse_req_t(req), 0);
}

void BusServer::read(void *req, size_t size, void *fi)
{
    const auto r = fuse_req_t(req);
    if (m_lost) {
        fuse_reply_err(r, ENODEV);
        return;
    }
    QByteArray out;
    // n serves only to tell a failure; the length of the answer is that of out.
    const int n = m_dev->read(m_clients[static_cast<fuse_file_info *>(fi)->fh], qsizetype(std::min<size_t>(size, INT_MAX)), &out);
    if (n < 0)
        fuse_reply_err(r, -n);
    else
        fuse_reply_buf(r, out.constData(), size_t(out.size()));
}

void BusServer::write(void *req, const char *buf, size_t size, void *fi)
{
    const auto r = fuse_req_t(req);
    if (m_lost) {
        fuse_reply_err(r, ENODEV);
        return;
    }
    // The cap bounds the copy, yet leaves an overlong write one byte above the limit, so it does
    // not pass for a message of exactly the greatest length.
    const QByteArray bytes(buf, qsizetype(std::min<size_t>(size, I2cDev::kMaxMessageLength + 1)));
    const int n = m_dev->write(m_clients[static_cast<fuse_file_info *>(fi)->fh], bytes);
    if (n < 0)
        fuse_reply_err(r, -n);
    else
        fuse_reply_write(r, size_t(n));
}

void BusServer::ioctl(void *r, int cmd, void *arg, void *fi, unsigned flags, const void *in, size_t inSize, size_t outSize)
{
    const auto req = fuse_req_t(r);
    // A 32-bit program's structures have another layout.
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, EOPNOTSUPP);
        return;
    }
    I2cDev::Client &client = m_clients[static_cast<fuse_file_info *>(fi)->fh];
    // For the setters the argument is the value itself, not an address: ioctl(fd, I2C_SLAVE, 0x50)
    // gives value 0x50. The cases up to I2C_FUNCS do not use m_dev, so they are answered while the
    // port is lost too.
    const auto value = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg));
    switch (cmd) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: reply(req, I2cDev::setAddress(client, value)); return;
    case I2C_TENBIT: reply(req, I2cDev::setTenBit(value)); return;
    case I2C_PEC: reply(req, I2cDev::setPec(value)); return;
    // Taken, as the kernel takes them; this server's --retries and --timeout
    // hold for every client of the bus.
    case I2C_RETRIES:
    case I2C_TIMEOUT: reply(req, value > INT_MAX ? -EINVAL : 0); return;
    case I2C_FUNCS: {
        // The answer goes to the caller's memory, so the first call, with outSize 0, asks for room
        // there and the second fills it.
        if (outSize < sizeof(unsigned long)) {
            const iovec out{arg, sizeof(unsigned long)};
            fuse_reply_ioctl_retry(req, nullptr, 0, &out, 1);
            return;
        }
        const unsigned long funcs = I2cDev::kFunctionality;
        fuse_reply_ioctl(req, 0, &funcs, sizeof funcs);
        return;
    }
    case I2C_SMBUS: smbusIoctl(req, arg, in, inSize, outSize, client); return;
    case I2C_RDWR: rdwrIoctl(req, arg, in, inSize, outSize); return;
    default: break;
    }
    fuse_reply_err(req, ENOTTY);
}

// Three calls: the request's structure, then its data in and out, then the work.
void BusServer::smbusIoctl(void *r, const void *arg, const void *in, size_t inSize, size_t outSize,
                           const I2cDev::Client &client)
{
    const auto req = fuse_req_t(r);
    i2c_smbus_ioctl_data args{};
    if (!fetched(req, arg, in, inSize, &args))
        return;
    I2cDev::DataCopy copy;
    // Judged from the structure alone, so a bad request is refused before its data is fetched.
    if (const int e = I2cDev::smbusDataCopy(args.read_write, args.size, &copy); e < 0) {
        reply(req, e);
        return;
    }
    if (copy.needsData && !args.data) {
        reply(req, -EINVAL);
        return;
    }
    // Tells the second call from the third. With copy.in 0 and copy.out 2, the second still has
    // outSize 0 and asks for the data; the third comes with outSize 2 and goes on.
    const bool dataFetched = inSize > sizeof args || outSize > 0;
    if (copy.needsData && !dataFetched) {
        // A retry replaces the earlier ranges, so the structure is asked for again, and in then
        // holds it with the data right behind.
        const iovec ins[2] = {{const_cast<void *>(arg), sizeof args}, {args.data, size_t(copy.in)}};
        const iovec out{args.data, size_t(copy.out)};
        fuse_reply_ioctl_retry(req, ins, copy.in > 0 ? 2 : 1, copy.out > 0 ? &out : nullptr, copy.out > 0 ? 1 : 0);
        return;
    }
    // The kernel reads the structure anew on each retry, and the program may have changed it in
    // between. The sizes must fit what it says now, or the copy below would run past in.
    if (inSize != sizeof args + size_t(copy.in) || outSize != size_t(copy.out)) {
        reply(req, -EINVAL);
        return;
    }
    // Tested last, so wrong arguments get EINVAL whether or not the port is there.
    if (m_lost) {
        reply(req, -ENODEV);
        return;
    }
    i2c_smbus_data data{};
    std::memcpy(&data, static_cast<const char *>(in) + sizeof args, size_t(copy.in));
    const int e = m_dev->smbus(client, args.read_write, args.command, args.size, copy.needsData ? &data : nullptr);
    if (e < 0)
        fuse_reply_err(req, -e);
    else
        fuse_reply_ioctl(req, 0, &data, size_t(copy.out));
}

// Four calls: the structure, the message table, each message's buffer in or
// out, then the work.
void BusServer::rdwrIoctl(void *r, const void *arg, const void *in, size_t inSize, size_t outSize)
{
    const auto req = fuse_req_t(r);
    i2c_rdwr_ioctl_data args{};
    if (!fetched(req, arg, in, inSize, &args))
        return;
    // The count is bounded before it is multiplied, which also bounds the table and the vectors
    // below.
    if (!args.msgs || args.nmsgs == 0 || args.nmsgs > unsigned(I2cDev::kMaxMessages)) {
        reply(req, -EINVAL);
        return;
    }
    const size_t table = args.nmsgs * sizeof(i2c_msg);
    // On a 64-bit system the structure and each i2c_msg take 16 bytes, so two messages need an
    // inSize of 48 before the table can be read.
    if (inSize < sizeof args + table) {
        const iovec ins[2] = {{const_cast<void *>(arg), sizeof args}, {args.msgs, table}};
        fuse_reply_ioctl_retry(req, ins, 2, nullptr, 0);
        return;
    }
    std::vector<i2c_msg> raw(args.nmsgs);
    std::memcpy(raw.data(), static_cast<const char *>(in) + sizeof args, table);
    std::vector<I2cDev::Message> messages;
    std::vector<iovec> ins{{const_cast<void *>(arg), sizeof args}, {args.msgs, table}};
    std::vector<iovec> outs;
    size_t written = 0, readBytes = 0;
    // Adds up what the last call must bring. A 2-byte write and a 4-byte read give written 2 and
    // readBytes 4, so with the 48 bytes above inSize must be 50 and outSize 4. An empty message
    // gets no range but stays in messages.
    for (const i2c_msg &m : raw) {
        messages.push_back({m.addr, m.flags, m.len, {}});
        const bool reading = m.flags & I2C_M_RD;
        if (m.len > 0)
            (reading ? outs : ins).push_back({m.buf, m.len});
        (reading ? readBytes : written) += m.len;
    }
    if (const int e = I2cDev::check(messages); e < 0) {
        reply(req, e);
        return;
    }
    // The buffers are fetched once the messages are taken: a call that has
    // no more than the table has not had them yet, unless there are none.
    const bool buffers = written + readBytes > 0;
    if (buffers && inSize == sizeof args + table && outSize == 0) {
        fuse_reply_ioctl_retry(req, ins.data(), ins.size(), outs.data(), outs.size());
        return;
    }
    // The table is fetched again with the buffers, so a length changed meanwhile shows up here,
    // before data is cut by it.
    if (inSize != sizeof args + table + written || outSize != readBytes) {
        reply(req, -EINVAL);
        return;
    }
    if (m_lost) {
        reply(req, -ENODEV);
        return;
    }
    // The written bytes lie end to end in message order, because ins was filled in that order;
    // read messages have none here and do not move the pointer.
    const char *data = static_cast<const char *>(in) + sizeof args + table;
    for (I2cDev::Message &m : messages) {
        if (!(m.flags & I2C_M_RD)) {
            m.data = QByteArray(data, m.length);
            data += m.length;
        }
    }
    const int n = m_dev->transfer(messages);
    if (n < 0) {
        fuse_reply_err(req, -n);
        return;
    }
    // The kernel spreads this one block over the ranges in outs, in order and by their lengths, so
    // the read data must be joined in message order.
    QByteArray answer;
    for (const I2cDev::Message &m : messages) {
        if (m.flags & I2C_M_RD)
            answer += m.data;
    }
    fuse_reply_ioctl(req, n, answer.constData(), size_t(answer.size()));
}
