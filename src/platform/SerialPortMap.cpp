/*
 * Finds the serial ports present and numbers them, from device nodes and sysfs on UNIX systems, or
 * from the registry and the setup API on Windows. devices() settles the order; lookup() and
 * entries() both take a port's number from its place in that list, so the two agree while the set
 * of devices stays the same. locate() goes through lookup() and then asks isSystemConsole() before
 * it lets a device out, and systemLocator() wraps that as a function. Nothing is cached: an object
 * holds two folder paths and reads them afresh on every call.
 */
#include "SerialPortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

namespace {

// A registry string as stored: not always ended by a null.
QString registryString(const wchar_t *data, DWORD bytes)
{
    QString text = QString::fromWCharArray(data, int(bytes / sizeof(wchar_t)));
    // A null left at the end would make the text differ from the same name stored without one, and
    // friendlyNames() and windowsPorts() have to meet on equal names.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// COMn to the name Device Manager shows for the port, from the setup API.
QHash<QString, QString> friendlyNames()
{
    QHash<QString, QString> names;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA info{};
    // The setup API refuses the structure unless its size is filled in beforehand.
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[64] = {};
        DWORD size = sizeof port;
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(port), &size)
                        == ERROR_SUCCESS
                && type == REG_SZ;
        RegCloseKey(key);
        // Zeroed, and offered to the call one character short, so the text is null-terminated even
        // if the driver's string was stored without its null.
        wchar_t friendly[256] = {};
        if (named
            && SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE *>(friendly),
                                                 sizeof friendly - sizeof(wchar_t), nullptr))
            names.insert(registryString(port, size).toUpper(), QString::fromWCharArray(friendly));
    }
    SetupDiDestroyDeviceInfoList(set);
    return names;
}

// The COM ports the system has: HARDWARE\DEVICEMAP\SERIALCOMM, in number order.
QList<SerialPortMap::Entry> windowsPorts()
{
    QList<SerialPortMap::Entry> result;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return result;
    const QHash<QString, QString> friendly = friendlyNames();
    // At most nine digits, so toInt() cannot overflow: the largest is 999999999.
    const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,8})$"), QRegularExpression::CaseInsensitiveOption);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Set again on every pass, because RegEnumValueW overwrites both lengths with those of the
        // value it has just read.
        DWORD nameLength = 256;
        wchar_t data[64];
        DWORD size = sizeof data;
        DWORD type = 0;
        const LONG read = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
        if (read == ERROR_NO_MORE_ITEMS)
            break;
        if (read != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString device = registryString(data, size).toUpper();
        const QRegularExpressionMatch m = com.match(device);
        // The value's own name, the driver's name for the device, goes in the driver field. A port
        // the setup API did not list gets an empty description.
        if (m.hasMatch())
            result.append({m.captured(1).toInt(), device, QString::fromWCharArray(name, int(nameLength)), false,
                           friendly.value(device)});
    }
    RegCloseKey(key);
    // By number, not by text, so COM10 comes after COM9 and not after COM1.
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.number < b.number; });
    return result;
}

} // namespace
#endif

SerialPortMap::SerialPortMap(QString devDir, QString ttyClassDir)
    : m_devDir(std::move(devDir)), m_ttyClassDir(std::move(ttyClassDir))
{
}

bool SerialPortMap::hasUart(const QString &name) const
{
    QFile type(m_ttyClassDir + QLatin1Char('/') + name + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true; // the kernel says nothing, so count it
    // sysfs ends the value with a newline, which has to go before the comparison.
    return type.readAll().trimmed() != "0";
}

QStringList SerialPortMap::devices() const
{
    static const char *const families[] = {"ttyS", "ttyUSB", "ttyACM"};
    // QDir::System is what lets device nodes through; without it the list would leave them out.
    const QStringList names = QDir(m_devDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);

    QStringList result;
    for (const char *family : families) {
        // Leading zeros are refused, so ttyS01 is no match and no two names in a family share a
        // number.
        const QRegularExpression pattern(QStringLiteral("^%1(0|[1-9][0-9]{0,8})$").arg(QLatin1String(family)));
        std::vector<std::pair<int, QString>> found;
        for (const QString &name : names) {
            const QRegularExpressionMatch m = pattern.match(name);
            if (!m.hasMatch())
                continue;
            // Skipped here, before numbering, so a node without a UART takes up no number: with
            // ttyS0 and ttyS4 real and ttyUSB0 plugged in, the ports are 1, 2 and 3.
            if (qstrcmp(family, "ttyS") == 0 && !hasUart(name))
                continue;
            found.emplace_back(m.captured(1).toInt(), name);
        }
        // The pairs compare by number first, which puts ttyS2 before ttyS10.
        std::sort(found.begin(), found.end());
        for (const auto &entry : found)
            result << QDir(m_devDir).filePath(entry.second);
    }
    return result;
}

QString SerialPortMap::driverOf(const QString &name) const
{
    // Newer kernels put a port and a controller of their own "serial-base" bus
    // between a UART's tty and the device it is on: the driver that says what
    // the port is sits above them.
    QString device = QFileInfo(m_ttyClassDir + QLatin1Char('/') + name + QStringLiteral("/device")).canonicalFilePath();
    // Three levels cover the port, its controller and the device above them. A USB adapter's
    // driver is normally found at the first level, since it is not on that bus.
    for (int level = 0; level < 3 && !device.isEmpty(); ++level) {
        const QString driver = QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath();
        if (driver.isEmpty())
            return QString();
        if (!driver.contains(QLatin1String("/bus/serial-base/")))
            return driver.section(QLatin1Char('/'), -1);
        device = QFileInfo(device).path();
    }
    return QString();
}

QStringList SerialPortMap::consoleNames() const
{
    QFile active(m_ttyClassDir + QStringLiteral("/console/active"));
    QStringList consoles;
    if (active.open(QIODevice::ReadOnly))
        consoles = QString::fromLatin1(active.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The split is on spaces alone, so the last name still carries the file's newline: "tty0
    // ttyS0\n" gives "tty0" and "ttyS0". A file with nothing but a newline leaves an empty name,
    // removed below.
    for (QString &name : consoles)
        name = name.trimmed();
    consoles.removeAll(QString());
    return consoles;
}

#ifndef Q_OS_WIN
namespace {

// The device number of a character device; 0 for anything else.
dev_t characterDevice(const QString &path)
{
    // stat() follows links, so a by-id name gives the number of the node it points to.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return 0;
    return info.st_rdev;
}

// The device number sysfs gives as "4:64"; 0 when it says none.
dev_t sysfsDevice(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().trimmed().split(':');
    bool majorOk = false, minorOk = false;
    const uint major = parts.value(0).toUInt(&majorOk);
    const uint minor = parts.value(1).toUInt(&minorOk);
    // Exactly two numeric parts are needed; a missing part reads as empty and fails toUInt().
    return parts.size() == 2 && majorOk && minorOk ? makedev(major, minor) : 0;
}

} // namespace
#endif

bool SerialPortMap::isSystemConsole(const QString &device) const
{
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return false;
#else
    const QStringList consoles = consoleNames();
    if (consoles.isEmpty())
        return false;
    const QFileInfo node(device);
    // A match by name needs no device number, so it holds even where the node cannot be examined.
    if (node.absolutePath() == QDir(m_devDir).absolutePath() && consoles.contains(node.fileName()))
        return true;
    const dev_t number = characterDevice(device);
    // Both helpers also return 0 for failure, so going on with 0 would match any console whose
    // number could not be read.
    if (number == 0)
        return false;
    // The node the kernel's name has here, and the number the kernel gives
    // it: either may be what a name of our own leads to.
    for (const QString &name : consoles) {
        if (characterDevice(QDir(m_devDir).filePath(name)) == number
            || sysfsDevice(m_ttyClassDir + QLatin1Char('/') + name + QStringLiteral("/dev")) == number)
            return true;
    }
    return false;
#endif
}

QList<SerialPortMap::Entry> SerialPortMap::entries() const
{
    QList<Entry> result;
    const QStringList present = devices();
    for (int i = 0; i < present.size(); ++i) {
        const QString name = QFileInfo(present.at(i)).fileName();
        result.append({i + 1, present.at(i), driverOf(name), isSystemConsole(present.at(i))});
    }
    return result;
}

QList<SerialPortMap::Entry> SerialPortMap::systemEntries()
{
#ifdef Q_OS_WIN
    return windowsPorts();
#else
    return SerialPortMap().entries();
#endif
}

PortLookup SerialPortMap::lookup(int number) const
{
    const QStringList present = devices();
    // Numbers start at 1: with three devices, 1 to 3 are found, while 0 and 4 get the message.
    if (number >= 1 && number <= present.size())
        return {present.at(number - 1), QString()};

    // presentText() uses neither driver nor console mark, so they are left blank and sysfs is not
    // searched for them.
    QList<Entry> listed;
    for (int i = 0; i < present.size(); ++i)
        listed.append({i + 1, present.at(i), QString(), false});
    return {QString(), QStringLiteral("Comm Port %1 does not exist.").arg(number) + presentText(listed)};
}

PortLookup SerialPortMap::locate(int number, const ConsoleAdvice &advice) const
{
    PortLookup where = lookup(number);
    // A failed lookup passes through unchanged, with its own message and error number 0.
    if (where.device.isEmpty() || !isSystemConsole(where.device))
        return where;
    QString said;
    if (advice) {
        said = advice(number, where.device);
    } else {
        // The window takes port numbers alone: the ports, the console marked.
        QList<Entry> present = entries();
        for (Entry &e : present) {
            if (e.systemConsole)
                e.device += QStringLiteral(" (the system console)");
        }
        said = presentText(present) + QStringLiteral(" Enter the adapter's port in Comm Port.");
    }
    // The advice is appended after the placeholders are filled, so a percent sign in it is never
    // taken for one.
    return {QString(),
            QStringLiteral("Comm Port %1 is %2, the system console: it is not opened, so that nothing meant for the "
                           "adapter goes to the console.")
                            .arg(number)
                            .arg(where.device)
                    + said,
            EPERM};
}

QString SerialPortMap::presentText(const QList<Entry> &present)
{
    if (present.isEmpty())
        return QStringLiteral(" No serial ports are present.");
    QStringList listed;
    for (const Entry &e : present) {
        QString name = e.device;
        // A description that already names the port stands alone, as "USB Serial Port (COM4)"
        // does; one without it gets the device added in brackets.
        if (!e.description.isEmpty())
            name = e.description.contains(e.device) ? e.description : QStringLiteral("%1 (%2)").arg(e.description, e.device);
        listed << QStringLiteral("%1 = %2").arg(e.number).arg(name);
    }
    return QStringLiteral(" Ports present: ") + listed.join(QStringLiteral(", ")) + QLatin1Char('.');
}

PortLocator SerialPortMap::systemLocator(ConsoleAdvice advice)
{
#ifdef Q_OS_WIN
    Q_UNUSED(advice);
    return [](int number) { return PortLookup{QStringLiteral("COM%1").arg(number), QString()}; };
#else
    // A new map is made on each call and the advice lives in the closure, so the locator depends
    // on no other object and sees adapters plugged in since the last call.
    return [advice = std::move(advice)](int number) { return SerialPortMap().locate(number, advice); };
#endif
}
