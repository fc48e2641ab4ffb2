#include "SerialCommControl.h"

#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts a line's earlier settings back but for echo, which would send what the
// adapter says back to it while the line can still carry data.
void restoreQuietly(int fd, termios settings)
{
    settings.c_lflag &= ~tcflag_t(ECHO | ECHONL);
    ::tcsetattr(fd, TCSANOW, &settings);
}

// More than this in one go from a flooding device would keep the event loop
// from everything else.
constexpr qsizetype kReadPerEvent = 64 * 1024;

struct Speed
{
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                             {150, B150},       {200, B200},       {300, B300},       {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}};

std::optional<speed_t> speedCode(int baud)
{
    for (const Speed &s : kSpeeds) {
        if (s.baud == baud)
            return s.code;
    }
    return std::nullopt;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 kernelOutputQueue(int fd)
{
    int queued = 0;
    return fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// A USB-serial chip holds small answers back for its latency timer (16 ms on
// a real FTDI cable), a long time beside an operation of 10 ms; the driver's
// low-latency mode ends that. Asked for where the driver offers it; gives
// whether it was set here, so only that is undone.
bool askLowLatency(int fd)
{
#ifdef ASYNC_LOW_LATENCY
    serial_struct ss {};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY))
        return false;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &ss) == 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

void undoLowLatency(int fd)
{
#ifdef ASYNC_LOW_LATENCY
    serial_struct ss {};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags &= ~ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &ss);
    }
#else
    Q_UNUSED(fd);
#endif
}

// The tty's exclusive mode refuses every later open without CAP_SYS_ADMIN,
// our own included. Taken only where no one has set it: gives whether it was
// set here, so only that is undone.
bool takeExclusiveMode(int fd)
{
#ifdef TIOCGEXCL
    int already = 0;
    if (::ioctl(fd, TIOCGEXCL, &already) == 0 && already)
        return false;
#endif
    return ::ioctl(fd, TIOCEXCL) == 0;
}

// Before the descriptor goes: a UART drops the mode with its last close, but
// a pseudo-terminal keeps it for as long as its far side is open.
void giveUpExclusiveMode(int fd)
{
    ::ioctl(fd, TIOCNXCL);
}

} // namespace

// A port closed while a command was on its way: the descriptor stays ours
// until the rest of that command and what the kernel holds ahead of it have
// left, the line stops taking bytes, or the cap is reached.
struct SerialCommControl::Drain
{
    QString device;
    int fd = -1;
    std::optional<termios> restore;
    bool lowLatencySet = false;
    bool exclusiveSet = false;
    PortHolders::OwnLock lock;
    QByteArray rest;          // of the command on its way
    qsizetype restSent = 0;
    quint32 commandLength = 0;
    LineSettings line;
    QElapsedTimer age;
    qint64 deadlineMs = 0;    // on age
    qint64 lastQueue = 0;
    std::unique_ptr<QSocketNotifier> writable;
    std::unique_ptr<QTimer> tick;

    qint64 wireMs(qint64 bytes) const { return line.wireMs(bytes); }
    qint64 restLeft() const { return rest.size() - restSent; }
    void extend()
    {
        const qint64 ahead = kernelOutputQueue(fd) + restLeft();
        deadlineMs = qMin<qint64>(age.elapsed() + wireMs(ahead) + kDrainStallMs, kDrainCapMs);
    }
};

SerialCommControl::SerialCommControl(PortLocator locator, QObject *parent)
    : CommControl(parent), m_locator(std::move(locator))
{
}

SerialCommControl::~SerialCommControl()
{
    closePort();
    finishDrainsNow();
}

bool SerialCommControl::PortOpen() const
{
    return m_fd >= 0;
}

bool SerialCommControl::applyLineSettings()
{
    if (m_fd < 0)
        return true;
    termios t {};
    if (::tcgetattr(m_fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    switch (lineSettings().dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (lineSettings().parity) {
    case LineSettings::Parity::None: break;
    case LineSettings::Parity::Even: t.c_cflag |= PARENB; break;
    case LineSettings::Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    case LineSettings::Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case LineSettings::Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
#else
    case LineSettings::Parity::Mark:
    case LineSettings::Parity::Space: t.c_cflag |= PARENB; break;
#endif
    }
    // POSIX has no one and a half stop bits; the UART gives it for two with five data bits.
    if (lineSettings().stopBits != LineSettings::StopBits::One)
        t.c_cflag |= CSTOPB;
    // Only XON restarts held output (no IXANY), or the adapter's answers
    // would overrun it.
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    switch (lineSettings().flow) {
    case LineSettings::FlowControl::XOnXOff: t.c_iflag |= IXON | IXOFF; break;
    case LineSettings::FlowControl::RtsCts: t.c_cflag |= CRTSCTS; break;
    case LineSettings::FlowControl::RtsCtsAndXOnXOff:
        t.c_cflag |= CRTSCTS;
        t.c_iflag |= IXON | IXOFF;
        break;
    case LineSettings::FlowControl::None: break;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = speedCode(lineSettings().baud).value_or(B19200);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
}

QString SerialCommControl::openFailure(const QString &device, int error) const
{
    QString reason;
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: reason = QStringLiteral("the device does not exist"); break;
    case EACCES:
    case EPERM: {
        reason = QStringLiteral("permission denied");
        struct stat info {};
        if (::stat(QFile::encodeName(device).constData(), &info) == 0) {
            if (const group *g = ::getgrgid(info.st_gid); g && info.st_gid != 0) {
                const QString name = QString::fromLocal8Bit(g->gr_name);
                reason += QStringLiteral(": the device is for members of the group %1 (sudo adduser $USER %1, "
                                         "then log out and in again)")
                                  .arg(name);
            }
        }
        break;
    }
    // A tty's exclusive mode refuses an open so; a holder found is named
    // before this, and one of another user stays out of our sight.
    case EBUSY: reason = QStringLiteral("the port is set for exclusive use, but no program that can be seen here has it open"); break;
    default: reason = QStringLiteral("the port could not be opened"); break;
    }
    // The system's own words only where they add to ours.
    const QString system = systemError(error);
    if (reason.startsWith(system, Qt::CaseInsensitive))
        return reason + QLatin1Char('.');
    return QStringLiteral("%1 (%2).").arg(reason, system);
}

bool SerialCommControl::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        return true;
    }
    if (m_fd >= 0)
        return true;

    const QString device = findDevice(m_locator);
    if (device.isEmpty())
        return false;
    m_device = device;
    const auto inUse = [this, &device](const QString &holders) { failHeld(device, holders); };
    // The programs that have the device open, as the message names them.
    const auto openedBy = [&device] {
        QStringList holders;
        for (const PortHolders::Holder &h : PortHolders::processesWithDeviceOpen(device))
            holders << h.describe();
        return holders.join(QLatin1String("; "));
    };

    // Closed a moment ago with a command still on its way: the port is still
    // ours, and that command goes on ahead of what comes now.
    if (adoptDrain(device)) {
        applyLineSettings();
        watchDescriptor();
        m_errors.reset();
        return true;
    }

    const PortHolders::LockCheck locks = PortHolders::checkLockFiles(device, m_lockDirectories);
    if (locks.outcome == PortHolders::LockCheck::Outcome::Held) {
        inUse(locks.holder.describe());
        return false;
    }
    if (locks.outcome == PortHolders::LockCheck::Outcome::Refused) {
        failOpen(device, QStringLiteral("%1; remove it if no program uses the port.").arg(locks.problem));
        return false;
    }

    // Another program that has the device open would read the adapter's
    // answers, and its line must not be touched: it is looked for, and our
    // lock file taken, before the device is opened.
    if (const QString holders = openedBy(); !holders.isEmpty()) {
        inUse(holders);
        return false;
    }
    if (!m_lock.take(device, m_lockDirectories)) {
        const PortHolders::LockCheck now = PortHolders::checkLockFiles(device, m_lockDirectories);
        inUse(now.outcome == PortHolders::LockCheck::Outcome::Held ? now.holder.describe() : QString());
        return false;
    }

    // Non-blocking from the first moment: an open never waits for a carrier
    // or anything else.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_lock.release();
        // One that opened it since the look above is named as the others are.
        if (const QString late = error == EBUSY ? openedBy() : QString(); !late.isEmpty()) {
            inUse(late);
            return false;
        }
        failOpen(device, openFailure(device, error), error);
        return false;
    }
    m_fd = fd;
    // One that holds the device's own locks (its holder out of our sight):
    // left as it is.
    if (!PortHolders::takeDescriptorLocks(m_fd)) {
        releaseDescriptor();
        inUse(QString());
        return false;
    }
    // Raw at once: while the line echoes, what the adapter sends goes back to it.
    termios original {};
    if (::tcgetattr(m_fd, &original) != 0) {
        const int error = errno;
        releaseDescriptor();
        failOpen(device, QStringLiteral("it is not a serial port (%1).").arg(systemError(error)), error);
        return false;
    }
    m_restore = original;
    if (!applyLineSettings()) {
        const int error = errno;
        releaseDescriptor();
        failOpen(device, QStringLiteral("the line settings were refused (%1).").arg(systemError(error)), error);
        return false;
    }
    // Others are kept out from here on; every way out takes it off again.
    m_exclusiveSet = takeExclusiveMode(m_fd);
    m_lowLatencySet = askLowLatency(m_fd); // refused or not offered: the port works as it is
    watchDescriptor();
    m_errors.reset();
    return true;
}

void SerialCommControl::watchDescriptor()
{
    m_readable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, [this] { readAvailable(); });
    m_writable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, [this] { writeQueued(); });
    if (OutBufferCount() > 0)
        writeQueued();
}

void SerialCommControl::readAvailable()
{
    if (m_fd < 0)
        return;
    QByteArray got;
    QString gone;
    char buffer[4096];
    while (got.size() < kReadPerEvent) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or an error: a hang-up, or a device that has gone.
        const QString reason = n == 0 ? QStringLiteral("hang-up") : systemError(errno);
        if (got.isEmpty() && (deviceGone() || m_errors.countNow()))
            gone = reason;
        break;
    }
    if (!got.isEmpty())
        emit Received(got);
    if (!gone.isEmpty() && m_fd >= 0)
        loseDevice(gone);
}

void SerialCommControl::Output(const QByteArray &text)
{
    if (m_fd < 0 || text.isEmpty())
        return;
    if (OutBufferCount() + text.size() > kMaxQueuedBytes) {
        emit OutputDropped(++m_dropped);
        return;
    }
    // Queued behind what the line has not taken yet, and sent now as far as the
    // line takes it: a held line (XOFF, or its buffer full) only makes the
    // queue wait, in order, until the line is writable again. Nothing waits here.
    m_out += text;
    m_writeLengths.push_back(quint32(text.size()));
    writeQueued();
}

qint64 SerialCommControl::OutBufferCount() const
{
    return m_out.size() - m_outSent;
}

qint64 SerialCommControl::unsentBytes() const
{
    return OutBufferCount() + kernelOutputQueue(m_fd);
}

// Writes what the line takes now.
void SerialCommControl::writeQueued()
{
    while (m_outSent < m_out.size()) {
        const ssize_t n = ::write(m_fd, m_out.constData() + m_outSent, size_t(m_out.size() - m_outSent));
        if (n > 0) {
            m_outSent += n;
            qsizetype taken = n;
            while (taken > 0 && !m_writeLengths.empty()) {
                const qsizetype rest = qsizetype(m_writeLengths.front()) - m_headSent;
                if (taken < rest) {
                    m_headSent += taken;
                    break;
                }
                taken -= rest;
                m_writeLengths.pop_front();
                m_headSent = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Back-pressure, never an error: go on when the line is writable.
            if (m_writable)
                m_writable->setEnabled(true);
            // Keep the queue no larger than what waits in it.
            if (m_outSent > 64 * 1024 && m_outSent > m_out.size() / 2) {
                m_out.remove(0, m_outSent);
                m_outSent = 0;
            }
            return;
        }
        if (deviceGone() || m_errors.countNow()) {
            loseDevice(QStringLiteral("the device stopped answering"));
            return;
        }
        if (m_writable)
            m_writable->setEnabled(true);
        return;
    }
    dropQueuedOutput();
    if (m_writable)
        m_writable->setEnabled(false);
}

void SerialCommControl::dropQueuedOutput()
{
    m_out.clear();
    m_outSent = 0;
    m_writeLengths.clear();
    m_headSent = 0;
    m_dropped = 0;
}

void SerialCommControl::releaseDescriptor()
{
    m_readable.reset();
    m_writable.reset();
    if (m_fd >= 0) {
        if (m_restore)
            restoreQuietly(m_fd, *m_restore);
        if (m_lowLatencySet)
            undoLowLatency(m_fd);
        if (m_exclusiveSet)
            giveUpExclusiveMode(m_fd);
        ::close(m_fd);
    }
    m_fd = -1;
    m_restore.reset();
    m_lowLatencySet = false;
    m_exclusiveSet = false;
    m_lock.release();
}

void SerialCommControl::closePort()
{
    if (m_fd < 0)
        return;
    const bool onItsWay = m_headSent > 0 && !m_writeLengths.empty();
    const qint64 queued = kernelOutputQueue(m_fd);
    if (!onItsWay && queued == 0) {
        dropQueuedOutput();
        releaseDescriptor();
        return;
    }
    // What has begun to leave is finished in the background; the rest is
    // dropped whole. The caller goes on at once.
    auto drain = std::make_unique<Drain>();
    drain->device = m_device;
    drain->fd = std::exchange(m_fd, -1);
    drain->restore = std::exchange(m_restore, std::nullopt);
    drain->lowLatencySet = std::exchange(m_lowLatencySet, false);
    drain->exclusiveSet = std::exchange(m_exclusiveSet, false);
    drain->lock = std::move(m_lock);
    drain->line = lineSettings();
    if (onItsWay) {
        drain->commandLength = m_writeLengths.front();
        drain->rest = m_out.mid(m_outSent, qsizetype(m_writeLengths.front()) - m_headSent);
    }
    drain->age.start();
    drain->lastQueue = queued;
    drain->extend();
    Drain *d = drain.get();
    drain->writable = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Write);
    drain->writable->setEnabled(d->restLeft() > 0);
    connect(drain->writable.get(), &QSocketNotifier::activated, this, [this, d] { drainStep(d); });
    // The kernel's queue gives no event as it empties: look at it now and then.
    drain->tick = std::make_unique<QTimer>();
    drain->tick->setInterval(5);
    connect(drain->tick.get(), &QTimer::timeout, this, [this, d] { drainStep(d); });
    drain->tick->start();
    m_drains.push_back(std::move(drain));

    m_readable.reset();
    m_writable.reset();
    dropQueuedOutput();
    drainStep(d);
}

void SerialCommControl::drainStep(Drain *d)
{
    bool progress = false;
    while (d->restLeft() > 0) {
        const ssize_t n = ::write(d->fd, d->rest.constData() + d->restSent, size_t(d->restLeft()));
        if (n > 0) {
            d->restSent += n;
            progress = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        endDrain(d); // the device has gone
        return;
    }
    d->writable->setEnabled(d->restLeft() > 0);
    const qint64 queued = kernelOutputQueue(d->fd);
    if (queued < d->lastQueue)
        progress = true;
    d->lastQueue = queued;
    if (d->restLeft() == 0 && queued == 0) {
        endDrain(d);
        return;
    }
    if (progress)
        d->extend();
    if (d->age.elapsed() >= d->deadlineMs)
        endDrain(d);
}

void SerialCommControl::endDrain(Drain *d)
{
    for (auto it = m_drains.begin(); it != m_drains.end(); ++it) {
        if (it->get() != d)
            continue;
        std::unique_ptr<Drain> done = std::move(*it);
        m_drains.erase(it);
        done->writable.reset();
        done->tick.reset();
        // What the line still holds back is cut here, so close never waits for
        // it. (A pseudo-terminal counts nothing here, though its buffer may
        // hold bytes on their way: those stay.)
        if (kernelOutputQueue(done->fd) > 0)
            ::tcflush(done->fd, TCOFLUSH);
        if (done->restore)
            restoreQuietly(done->fd, *done->restore);
        if (done->lowLatencySet)
            undoLowLatency(done->fd);
        if (done->exclusiveSet)
            giveUpExclusiveMode(done->fd);
        ::close(done->fd);
        done->lock.release();
        return;
    }
}

bool SerialCommControl::adoptDrain(const QString &device)
{
    for (auto it = m_drains.begin(); it != m_drains.end(); ++it) {
        if ((*it)->device != device)
            continue;
        std::unique_ptr<Drain> d = std::move(*it);
        m_drains.erase(it);
        d->writable.reset();
        d->tick.reset();
        m_fd = d->fd;
        m_restore = d->restore;
        m_lowLatencySet = d->lowLatencySet;
        m_exclusiveSet = d->exclusiveSet;
        m_lock = std::move(d->lock);
        dropQueuedOutput();
        if (d->restLeft() > 0) {
            m_out = d->rest.mid(d->restSent);
            m_writeLengths.push_back(d->commandLength);
            m_headSent = qsizetype(d->commandLength) - d->restLeft();
        }
        return true;
    }
    return false;
}

// At the end, the event loop is gone: what is still draining gets its bound
// here, waiting on the descriptors themselves.
void SerialCommControl::finishDrainsNow()
{
    while (!m_drains.empty()) {
        Drain *d = m_drains.front().get();
        pollfd p{d->fd, short(d->restLeft() > 0 ? POLLOUT : 0), 0};
        const qint64 left = d->deadlineMs - d->age.elapsed();
        if (left > 0)
            ::poll(&p, 1, int(qMin<qint64>(left, 5)));
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            endDrain(d);
            continue;
        }
        drainStep(d);
    }
}

bool SerialCommControl::deviceGone() const
{
    if (m_fd < 0)
        return true;
    pollfd p{m_fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    termios t;
    return ::tcgetattr(m_fd, &t) != 0;
}

void SerialCommControl::loseDevice(const QString &reason)
{
    const QString device = m_device;
    dropQueuedOutput(); // nothing is on its way to a device that is gone
    releaseDescriptor();
    reportLost(device, reason);
}
