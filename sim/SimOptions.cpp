/*
 * Turns command-line options into settings for a simulated adapter, in two steps: read() collects
 * them in a Settings value, and Settings::applyTo() puts the model's share of them on an
 * AdapterModel. Pacing and the bus event interval stay in Settings for the caller, as they belong
 * to the simulator around the model. addTo() has to register the options before the parser runs
 * and read() asks for them.
 */
#include "SimOptions.h"

#include "Ssd1306.h"

// Each default serves twice: in the help text, and as the option's default value, which value()
// returns in read() when the option is not given.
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

std::optional<SimOptions::Settings> SimOptions::read(const QCommandLineParser &parser, QString *error) const
{
    Settings settings;
    if (parser.isSet(m_climate)) {
        // Without the option the optional stays empty, and applyTo() then leaves the sensor's
        // climate as it was.
        settings.climate = Bme280::parseClimate(parser.value(m_climate), error);
        if (!settings.climate)
            return std::nullopt;
    }
    settings.paced = parser.isSet(m_pace);
    settings.busEventsMs = parser.value(m_busEvents).toInt();
    settings.contentionEvery = parser.value(m_contention).toInt();
    settings.picture = parser.value(m_picture);
    return settings;
}

void SimOptions::Settings::applyTo(AdapterModel &model) const
{
    model.contentionEvery = contentionEvery;
    if (climate)
        model.sensor().setClimate(*climate);
    // Set even when the option is absent: the path is then empty, and the display writes no
    // picture.
    model.display().setPictureFile(picture);
}
