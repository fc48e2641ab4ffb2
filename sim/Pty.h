#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

// A pseudo-terminal for tests: the console opens the device path; the test
// plays the adapter on the other side.
class Pty
{
public:
    Pty();
    // The far end of a line that exists already, such as the host side of an
    // emulated machine's serial port: the adapter is played on device itself.
    explicit Pty(const QString &device);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isOpen() const { return m_master >= 0; }
    QString devicePath() const { return m_path; }
    int masterFd() const { return m_master; }

    void write(const QByteArray &bytes);
    // Everything that arrives until the line has been quiet for quietMs, or timeoutMs has passed.
    QByteArray readAvailable(int quietMs = 50, int timeoutMs = 2000);
    // Waits until count bytes have arrived, or timeoutMs has passed.
    QByteArray readExactly(int count, int timeoutMs = 2000);

    termios deviceSettings() const;
    void closeDevice(); // the far side goes away
    // Lets go of the device side, so only the program that opens it holds it;
    // until one does, the pseudo-terminal is hung up.
    void releaseDevice();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
