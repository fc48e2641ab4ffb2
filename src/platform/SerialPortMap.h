#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Where a port number leads: a device, or why there is none.
struct PortLookup
{
    QString device; // empty when the number leads nowhere
    QString error;
};

using PortLocator = std::function<PortLookup(int number)>;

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

    static PortLocator systemLocator();

private:
    bool hasUart(const QString &name) const;
    QString driverOf(const QString &name) const;

    QString m_devDir;
    QString m_ttyClassDir;
};
