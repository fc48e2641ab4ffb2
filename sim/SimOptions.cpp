#include "SimOptions.h"

#include "Bme280.h"
#include "PtySimulator.h"
#include "Ssd1306.h"

SimOptions::SimOptions(int contentionDefault, int busEventsMsDefault)
    : m_pace(QStringLiteral("pace"), QStringLiteral("Give every byte its wire time at 19200 baud.")),
      m_contention(QStringLiteral("contention"),
                   contentionDefault == 0
                           ? QStringLiteral("Answer every <n>-th master operation busy or arbitration loss, in turn (default 0: never).")
                           : QStringLiteral("Answer every <n>-th master operation busy or arbitration loss, in turn (default %1, 0: never).")
                                     .arg(contentionDefault),
                   QStringLiteral("n"), QString::number(contentionDefault)),
      m_busEvents(QStringLiteral("bus-events"),
                  QStringLiteral("Let another bus master address the adapter every <ms> (default %1, 0: never).")
                          .arg(busEventsMsDefault),
                  QStringLiteral("ms"), QString::number(busEventsMsDefault)),
      m_climate(QStringLiteral("climate"),
                QStringLiteral("The sensor at 0x76 (a BME280) measures <t,p,h>: °C, hPa and %rH (default 25,1013.25,40)."),
                QStringLiteral("t,p,h")),
      m_picture(QStringLiteral("display-picture"),
                QStringLiteral("Keep the display RAM of the SSD1306 at 0x3C as a PBM picture in <file>."),
                QStringLiteral("file"))
{
}

void SimOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({m_pace, m_contention, m_busEvents, m_climate, m_picture});
}

bool SimOptions::applyTo(PtySimulator &sim, const QCommandLineParser &parser, QString *error) const
{
    std::optional<Bme280::Climate> climate;
    if (parser.isSet(m_climate)) {
        climate = Bme280::parseClimate(parser.value(m_climate), error);
        if (!climate)
            return false;
    }
    sim.setPacing(parser.isSet(m_pace));
    sim.setBusEvents(parser.value(m_busEvents).toInt());
    const int every = parser.value(m_contention).toInt();
    const QString picture = parser.value(m_picture);
    sim.configure([&](AdapterModel &m) {
        m.contentionEvery = every;
        if (climate)
            m.sensor().setClimate(*climate);
        m.display().setPictureFile(picture);
    });
    return true;
}
