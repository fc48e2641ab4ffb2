#pragma once

#include "CommControl.h"
#include "ErrorRun.h"
#include "LineSettings.h"
#include "SerialPortMap.h"


#include <deque>
#include <memory>
#include <vector>

#include <windows.h>

class QWinEventNotifier;

// The communications control over a Windows COM port, on the Win32
// communications API with overlapped I/O: one read of a byte is always
// pending, and one write; the event loop watches their events. Nothing waits
// and no thread is started: a close hands back at once, and a command that
// has begun to leave finishes behind it.
class WinCommControl : public CommControl
{
    Q_OBJECT
public:
    // On close, a command that has begun to leave gets its wire time and this
    // much more to finish; one the line still holds back then is cut. Until
    // then the port stays held, and opening it again takes it back.
    static constexpr int kCloseGraceMs = 50;

    explicit WinCommControl(PortLocator locator = SerialPortMap::systemLocator(), QObject *parent = nullptr);
    ~WinCommControl() override;

    bool PortOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
    bool setPortOpen(bool open) override;

    void Output(const QByteArray &text) override;
    qint64 OutBufferCount() const;

protected:
    qint64 unsentBytes() const override;
    bool applyLineSettings() override;

private:
    void deliverInput();
    void startRead();
    void readWaiting();
    void readDone();
    void startWrite();
    void taken(DWORD sent);
    void writeDone();
    struct Drain;
    static std::unique_ptr<OVERLAPPED> makeWriteSlot();
    bool adoptDrain(const QString &device);
    void endDrain(Drain *drain);
    void stopWatching(Drain &drain);
    void finishDrainsNow();
    bool openHandle(const QString &device);
    void dropWriteOnItsWay();
    void closePort();
    void loseDevice(DWORD error);
    static bool meansGone(DWORD error);

    PortLocator m_locator;
    QString m_device;

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_read{};
    // On the heap: a write still on its way at close keeps its OVERLAPPED,
    // which the system writes to, while a new one serves the next open.
    std::unique_ptr<OVERLAPPED> m_write;
    char m_readByte = 0;
    bool m_reading = false;
    bool m_writing = false;
    std::unique_ptr<QWinEventNotifier> m_readDone;
    std::unique_ptr<QWinEventNotifier> m_writeDone;

    QByteArray m_input;
    std::deque<QByteArray> m_output; // whole writes; the first is on its way while m_writing
    qint64 m_queued = 0;             // bytes in m_output
    int m_dropped = 0;               // writes refused since m_output was last empty
    ErrorRun m_errors;
    std::vector<std::unique_ptr<Drain>> m_drains;
};
