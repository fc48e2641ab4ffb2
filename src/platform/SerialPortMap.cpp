#include "SerialPortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

SerialPortMap::SerialPortMap(QString devDir, QString ttyClassDir)
    : m_devDir(std::move(devDir)), m_ttyClassDir(std::move(ttyClassDir))
{
}

bool SerialPortMap::hasUart(const QString &name) const
{
    QFile type(m_ttyClassDir + QLatin1Char('/') + name + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true; // the kernel says nothing, so count it
    return type.readAll().trimmed() != "0";
}

QStringList SerialPortMap::devices() const
{
    static const char *const families[] = {"ttyS", "ttyUSB", "ttyACM"};
    const QStringList names = QDir(m_devDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);

    QStringList result;
    for (const char *family : families) {
        const QRegularExpression pattern(QStringLiteral("^%1(0|[1-9][0-9]{0,8})$").arg(QLatin1String(family)));
        std::vector<std::pair<int, QString>> found;
        for (const QString &name : names) {
            const QRegularExpressionMatch m = pattern.match(name);
            if (!m.hasMatch())
                continue;
            if (qstrcmp(family, "ttyS") == 0 && !hasUart(name))
                continue;
            found.emplace_back(m.captured(1).toInt(), name);
        }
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

QList<SerialPortMap::Entry> SerialPortMap::entries() const
{
    QFile active(m_ttyClassDir + QStringLiteral("/console/active"));
    QStringList consoles;
    if (active.open(QIODevice::ReadOnly))
        consoles = QString::fromLatin1(active.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &name : consoles)
        name = name.trimmed();

    QList<Entry> result;
    const QStringList present = devices();
    for (int i = 0; i < present.size(); ++i) {
        const QString name = QFileInfo(present.at(i)).fileName();
        result.append({i + 1, present.at(i), driverOf(name), consoles.contains(name)});
    }
    return result;
}

PortLookup SerialPortMap::lookup(int number) const
{
    const QStringList present = devices();
    if (number >= 1 && number <= present.size())
        return {present.at(number - 1), QString()};

    QString error = QStringLiteral("Comm Port %1 does not exist.").arg(number);
    if (present.isEmpty()) {
        error += QStringLiteral(" No serial ports are present.");
    } else {
        QStringList listed;
        for (int i = 0; i < present.size(); ++i)
            listed << QStringLiteral("%1 = %2").arg(i + 1).arg(present.at(i));
        error += QStringLiteral(" Ports present: ") + listed.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    return {QString(), error};
}

PortLocator SerialPortMap::systemLocator()
{
#ifdef Q_OS_WIN
    return [](int number) { return PortLookup{QStringLiteral("COM%1").arg(number), QString()}; };
#else
    return [](int number) { return SerialPortMap().lookup(number); };
#endif
}
