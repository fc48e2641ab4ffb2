#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Where a port number leads: a device, or why there is none.
struct PortLookup
{
    QString device; // empty when the number leads nowhere
    QString error;
    int errorNumber = 0; // the errno the open fails with; 0: ENOENT, no such device
};

using PortLocator = std::function<PortLookup(int number)>;

// What a refusal of the system console's port adds to its message: how the
// face that refused lists the ports and names one, from the port's number
// and device.
using ConsoleAdvice = std::function<QString(int number, const QString &device)>;

// Port numbers to serial devices. On Windows port n is COMn. Elsewhere port n is
// the n-th serial device present, counting ttyS*, then ttyUSB*, then ttyACM*,
// each family in number order; a ttyS node whose kernel type is 0 has no UART
// behind it and is not counted.
class SerialPortMap
{
public:
    explicit SerialPortMap(QString devDir = QStringLiteral("/dev"),
                           QString ttyClassDir = QStringLiteral("/sys/class/tty"));

    QStringList devices() const;
    PortLookup lookup(int number) const;
    // lookup(), except that a number leading to the system console leads
    // nowhere: what the adapter is sent would go to the console. Refused with
    // EPERM and a message that names the port, then advice (by default, the
    // ports present and the window's Comm Port). A console's port is taken
    // only by its device's name.
    PortLookup locate(int number, const ConsoleAdvice &advice = ConsoleAdvice()) const;
    // Whether device is one the kernel writes its console to
    // (console/active), by its device number: any name of it counts, a
    // link or a /dev/serial/by-id name too.
    bool isSystemConsole(const QString &device) const;

    // The devices by number, with what the kernel says of each: the driver
    // behind it ("serial8250", "ftdi_sio") and whether it is the system's
    // console, which no adapter should be plugged into.
    struct Entry
    {
        int number;
        QString device;
        QString driver; // empty when the kernel does not say
        bool systemConsole;
        QString description = QString(); // Windows: the name Device Manager shows, "USB Serial Port (COM4)"
    };
    QList<Entry> entries() const;
    // The machine's own: entries() of /dev, or on Windows the COM ports the
    // registry lists.
    static QList<Entry> systemEntries();
    // The ports present as a message lists them after what went wrong:
    // " Ports present: 1 = /dev/ttyS0, 4 = USB Serial Port (COM4)." or
    // " No serial ports are present."
    static QString presentText(const QList<Entry> &present);

    // The machine's own ports by number, the system console refused as
    // locate() refuses it; on Windows COMn.
    static PortLocator systemLocator(ConsoleAdvice advice = ConsoleAdvice());

private:
    QStringList consoleNames() const;
    bool hasUart(const QString &name) const;
    QString driverOf(const QString &name) const;

    QString m_devDir;
    QString m_ttyClassDir;
};
