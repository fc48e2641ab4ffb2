#include "SimOptions.h"

#include "PtySimulator.h"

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
                  QStringLiteral("ms"), QString::number(busEventsMsDefault))
{
}

void SimOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({m_pace, m_contention, m_busEvents});
}

void SimOptions::applyTo(PtySimulator &sim, const QCommandLineParser &parser) const
{
    sim.setPacing(parser.isSet(m_pace));
    sim.setBusEvents(parser.value(m_busEvents).toInt());
    const int every = parser.value(m_contention).toInt();
    sim.configure([every](AdapterModel &m) { m.contentionEvery = every; });
}
