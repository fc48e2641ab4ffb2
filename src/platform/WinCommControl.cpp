#include "WinCommControl.h"

#include "DeadlineTimer.h"

#include <QMetaObject>
#include <QWinEventNotifier>

#include <cerrno>
#include <utility>

namespace {
QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

// Ends an overlapped operation that may still be pending; its buffer may go
// once this returns.
void cancelAndWait(HANDLE handle, OVERLAPPED *operation)
{
    CancelIoEx(handle, operation);
    DWORD n = 0;
    GetOverlappedResult(handle, operation, &n, TRUE);
}
} // namespace

// A closed port whose last command is still on its way: the handle, the
// write and its buffer stay until the write is done or its time is up.
struct WinCommControl::Drain
{
    QString device;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::unique_ptr<OVERLAPPED> write;
    QByteArray command; // the bytes the system is still reading from
    std::unique_ptr<QWinEventNotifier> done;
    std::unique_ptr<DeadlineTimer> bound;
};

WinCommControl::WinCommControl(PortLocator locator, QObject *parent)
    : CommControl(parent), m_locator(std::move(locator)), m_write(makeWriteSlot())
{
    m_read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WinCommControl::~WinCommControl()
{
    closePort();
    finishDrainsNow();
    CloseHandle(m_read.hEvent);
    CloseHandle(m_write->hEvent);
}

std::unique_ptr<OVERLAPPED> WinCommControl::makeWriteSlot()
{
    auto slot = std::make_unique<OVERLAPPED>();
    slot->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return slot;
}

bool WinCommControl::applyLineSettings()
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_handle, &dcb))
        return false;
    dcb.BaudRate = DWORD(lineSettings().baud);
    dcb.ByteSize = BYTE(lineSettings().dataBits);
    switch (lineSettings().parity) {
    case LineSettings::Parity::None: dcb.Parity = NOPARITY; break;
    case LineSettings::Parity::Even: dcb.Parity = EVENPARITY; break;
    case LineSettings::Parity::Odd: dcb.Parity = ODDPARITY; break;
    case LineSettings::Parity::Mark: dcb.Parity = MARKPARITY; break;
    case LineSettings::Parity::Space: dcb.Parity = SPACEPARITY; break;
    }
    dcb.fParity = lineSettings().parity != LineSettings::Parity::None;
    switch (lineSettings().stopBits) {
    case LineSettings::StopBits::One: dcb.StopBits = ONESTOPBIT; break;
    case LineSettings::StopBits::OneAndHalf: dcb.StopBits = ONE5STOPBITS; break;
    case LineSettings::StopBits::Two: dcb.StopBits = TWOSTOPBITS; break;
    }
    dcb.fBinary = TRUE;
    using Flow = LineSettings::FlowControl;
    const Flow flow = lineSettings().flow;
    const bool software = flow == Flow::XOnXOff || flow == Flow::RtsCtsAndXOnXOff;
    const bool hardware = flow == Flow::RtsCts || flow == Flow::RtsCtsAndXOnXOff;
    // Only XON restarts output the adapter has held with XOFF.
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(m_handle, &dcb);
}

bool WinCommControl::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        return true;
    }
    if (PortOpen())
        return true;

    const QString device = findDevice(m_locator);
    if (device.isEmpty())
        return false;
    m_device = device;
    // The handle still held for the last command serves again, with the
    // command on its way.
    const bool adopted = adoptDrain(device);
    if (!adopted && !openHandle(device))
        return false;
    COMMTIMEOUTS timeouts{}; // all zero: a read waits until its byte is there
    if (!applyLineSettings() || !SetCommTimeouts(m_handle, &timeouts)) {
        const DWORD error = GetLastError();
        dropWriteOnItsWay();
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        // A COM name whose device is not there opens, then refuses to be set up.
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_READY
            || error == ERROR_DEV_NOT_EXIST)
            failOpen(device,
                     QStringLiteral("the device does not exist (%1).").arg(systemMessage(error))
                             + SerialPortMap::presentText(SerialPortMap::systemEntries()),
                     ENOENT);
        else
            failOpen(device, QStringLiteral("the port could not be set up (%1).").arg(systemMessage(error)));
        return false;
    }
    // Only what was read before is old; a command on its way stays.
    PurgeComm(m_handle, adopted ? PURGE_RXCLEAR : PURGE_RXCLEAR | PURGE_TXCLEAR);
    m_errors.reset();
    m_readDone = std::make_unique<QWinEventNotifier>(m_read.hEvent);
    connect(m_readDone.get(), &QWinEventNotifier::activated, this, &WinCommControl::readDone);
    m_writeDone = std::make_unique<QWinEventNotifier>(m_write->hEvent);
    m_writeDone->setEnabled(m_writing);
    connect(m_writeDone.get(), &QWinEventNotifier::activated, this, &WinCommControl::writeDone);
    startRead();
    return PortOpen();
}

bool WinCommControl::openHandle(const QString &device)
{
    const QString path = QStringLiteral("\\\\.\\") + device;
    // No sharing: a port another program holds is refused by the system itself.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        QString reason;
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: reason = QStringLiteral("the device does not exist"); break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: reason = QStringLiteral("the port is in use by another program"); break;
        default: reason = QStringLiteral("the port could not be opened"); break;
        }
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            failHeld(device, systemMessage(error));
        else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            failOpen(device,
                     QStringLiteral("%1 (%2).").arg(reason, systemMessage(error))
                             + SerialPortMap::presentText(SerialPortMap::systemEntries()),
                     ENOENT);
        else
            failOpen(device, QStringLiteral("%1 (%2).").arg(reason, systemMessage(error)));
        return false;
    }
    m_handle = h;
    return true;
}

// A write still pending is cancelled, and its buffer kept until the system
// has let go of it.
void WinCommControl::dropWriteOnItsWay()
{
    if (m_writing)
        cancelAndWait(m_handle, m_write.get());
    m_writing = false;
    m_output.clear();
    m_queued = 0;
}

// One byte, pending until it arrives: quiet while nothing comes. (ReadFile
// and WriteFile reset their event themselves as they begin.)
void WinCommControl::startRead()
{
    for (;;) {
        DWORD got = 0;
        if (ReadFile(m_handle, &m_readByte, 1, &got, &m_read)) {
            if (got == 1) {
                m_input += m_readByte;
                readWaiting();
            }
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_reading = true;
            if (!m_input.isEmpty())
                QMetaObject::invokeMethod(this, [this] { deliverInput(); }, Qt::QueuedConnection);
            return;
        }
        m_reading = false;
        if (meansGone(error) || m_errors.countNow()) {
            loseDevice(error);
            return;
        }
    }
}

// What else has arrived behind the byte just read, in one go. The byte's read
// is over, so its OVERLAPPED serves again; with the bytes there, the read
// completes at once.
void WinCommControl::readWaiting()
{
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(m_handle, &errors, &status) || status.cbInQue == 0)
        return;
    const qsizetype had = m_input.size();
    m_input.resize(had + qsizetype(status.cbInQue));
    DWORD n = 0;
    if (!ReadFile(m_handle, m_input.data() + had, status.cbInQue, &n, &m_read)
        && !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_handle, &m_read, &n, TRUE)))
        n = 0; // the next read finds out what is wrong
    m_input.resize(had + qsizetype(n));
}

void WinCommControl::readDone()
{
    if (!PortOpen() || !m_reading)
        return;
    DWORD got = 0;
    m_reading = false;
    if (!GetOverlappedResult(m_handle, &m_read, &got, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            m_reading = true;
            return;
        }
        if (meansGone(error) || m_errors.countNow()) {
            loseDevice(error);
            return;
        }
        startRead();
        return;
    }
    if (got == 1) {
        m_input += m_readByte;
        readWaiting();
    }
    startRead();
    deliverInput();
}

void WinCommControl::deliverInput()
{
    if (!PortOpen() || m_input.isEmpty())
        return;
    QByteArray got;
    got.swap(m_input);
    emit Received(got);
}

bool WinCommControl::meansGone(DWORD error)
{
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

void WinCommControl::Output(const QByteArray &text)
{
    if (!PortOpen() || text.isEmpty())
        return;
    if (m_queued + text.size() > kMaxQueuedBytes) {
        emit OutputDropped(++m_dropped);
        return;
    }
    // Queued behind what the line has not taken yet; a held line only makes
    // the queue wait, in order. Nothing waits here.
    m_output.push_back(text);
    m_queued += text.size();
    if (!m_writing)
        startWrite();
}

qint64 WinCommControl::OutBufferCount() const
{
    return m_queued;
}

qint64 WinCommControl::unsentBytes() const
{
    DWORD errors = 0;
    COMSTAT status{};
    const qint64 inDriver = PortOpen() && ClearCommError(m_handle, &errors, &status) ? qint64(status.cbOutQue) : 0;
    return m_queued + inDriver;
}

// The line took that much of the write on its way.
void WinCommControl::taken(DWORD sent)
{
    const qsizetype taken = qMin(qsizetype(sent), m_output.front().size());
    m_queued -= taken;
    if (taken == m_output.front().size())
        m_output.pop_front();
    else
        m_output.front().remove(0, taken);
    if (m_output.empty())
        m_dropped = 0;
}

// One whole write at a time, so a close knows where the command on its way ends.
void WinCommControl::startWrite()
{
    while (PortOpen() && !m_output.empty()) {
        const QByteArray &head = m_output.front();
        DWORD sent = 0;
        if (WriteFile(m_handle, head.constData(), DWORD(head.size()), &sent, m_write.get())) {
            taken(sent);
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_writing = true;
            m_writeDone->setEnabled(true);
            return;
        }
        if (meansGone(error) || m_errors.countNow()) {
            loseDevice(error);
            return;
        }
    }
    m_writing = false;
    if (m_writeDone)
        m_writeDone->setEnabled(false);
}

void WinCommControl::writeDone()
{
    if (!PortOpen() || !m_writing)
        return;
    DWORD sent = 0;
    if (!GetOverlappedResult(m_handle, m_write.get(), &sent, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        m_writing = false;
        if (meansGone(error)) {
            loseDevice(error);
            return;
        }
    } else {
        m_writing = false;
        taken(sent);
    }
    startWrite();
}

void WinCommControl::closePort()
{
    if (!PortOpen())
        return;
    m_readDone.reset();
    m_writeDone.reset();
    if (m_reading)
        cancelAndWait(m_handle, &m_read);
    m_reading = false;
    if (m_writing && !m_output.empty()) {
        // What has begun to leave finishes in the background; the rest is
        // dropped whole. The caller goes on at once.
        auto drain = std::make_unique<Drain>();
        Drain *d = drain.get();
        d->device = m_device;
        d->handle = m_handle;
        d->write = std::exchange(m_write, makeWriteSlot());
        d->command = std::move(m_output.front());
        d->done = std::make_unique<QWinEventNotifier>(d->write->hEvent);
        connect(d->done.get(), &QWinEventNotifier::activated, this, [this, d] { endDrain(d); });
        d->bound = std::make_unique<DeadlineTimer>(int(lineSettings().wireMs(d->command.size()) + kCloseGraceMs));
        connect(d->bound.get(), &DeadlineTimer::timeout, this, [this, d] { endDrain(d); });
        d->bound->start();
        m_drains.push_back(std::move(drain));
    } else {
        CloseHandle(m_handle);
    }
    m_handle = INVALID_HANDLE_VALUE;
    m_writing = false;
    m_output.clear();
    m_queued = 0;
    m_dropped = 0;
    m_input.clear();
}

// Either of them may be what calls: they go when the event loop next looks.
void WinCommControl::stopWatching(Drain &drain)
{
    drain.done->setEnabled(false);
    drain.done.release()->deleteLater();
    drain.bound->stop();
    drain.bound.release()->deleteLater();
}

// The write is done, or its time is up and what the line still holds back is
// cut; then the port is let go.
void WinCommControl::endDrain(Drain *drain)
{
    for (auto it = m_drains.begin(); it != m_drains.end(); ++it) {
        if (it->get() != drain)
            continue;
        std::unique_ptr<Drain> d = std::move(*it);
        m_drains.erase(it);
        stopWatching(*d);
        cancelAndWait(d->handle, d->write.get()); // nothing to cancel if it is done
        CloseHandle(d->write->hEvent);
        CloseHandle(d->handle);
        return;
    }
}

// The port opened again before its last command was done: the handle still
// held for it serves, with the command still on its way at the head.
bool WinCommControl::adoptDrain(const QString &device)
{
    for (auto it = m_drains.begin(); it != m_drains.end(); ++it) {
        if ((*it)->device.compare(device, Qt::CaseInsensitive) != 0)
            continue;
        std::unique_ptr<Drain> d = std::move(*it);
        m_drains.erase(it);
        stopWatching(*d);
        m_handle = d->handle;
        CloseHandle(m_write->hEvent);
        m_write = std::move(d->write);
        m_queued = d->command.size();
        m_output.push_back(std::move(d->command));
        m_writing = true;
        return true;
    }
    return false;
}

// At the end the event loop is gone: each write still on its way gets the
// rest of its time here.
void WinCommControl::finishDrainsNow()
{
    while (!m_drains.empty()) {
        Drain *d = m_drains.front().get();
        const qint64 leftMs = (d->bound->deadlineNs() - DeadlineTimer::nowNs()) / 1'000'000;
        if (leftMs > 0)
            WaitForSingleObject(d->write->hEvent, DWORD(leftMs));
        endDrain(d);
    }
}

void WinCommControl::loseDevice(DWORD error)
{
    const QString device = m_device;
    m_writing = false;
    m_output.clear();
    m_queued = 0;
    m_dropped = 0;
    closePort();
    reportLost(device, systemMessage(error));
}
