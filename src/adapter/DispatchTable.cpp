#include "DispatchTable.h"

#include <cstring>

namespace Dispatch {

namespace {
constexpr Watchdog K = Watchdog::Keep;
constexpr Watchdog S = Watchdog::Stop;

const std::array<Row, kRowCount> kRows = {{
    {"/OCC", Status::Fixed, "<</OCC Quarv/ZT Link Open>>", nullptr, S, Buttons::OpenOffFourOn, DataLine::Keep, Timer::None, Action::None},
    {"/MTC", Status::Fixed, "<</MTC I2C Master Tx Complete>>", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::AutoRepeat, Action::None},
    {"/MRC", Status::ByMasterRxTag, "<</MRC I2C Master Rx Complete>>", "<</MRC I2C Master TxRx Complete>>", S, Buttons::Keep, DataLine::Data, Timer::AutoRepeat, Action::None},
    {"/STC", Status::Fixed, "/STC Slave Tx Complete", nullptr, K, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/CCC", Status::Fixed, "<</CCC Quarv/ZT Link Closed>>", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::None, Action::ClosePort},
    {"/SRC", Status::PrefixData, "/SRC Slave Rx Data = ", nullptr, K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {"/GRC", Status::PrefixData, "/GRC Gen. Call Slave Rx Data = ", nullptr, K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {"/STR", Status::Fixed, "<</STR Slave Tx Request>>", nullptr, K, Buttons::Keep, DataLine::Keep, Timer::None, Action::SendSlaveTx},
    {"/SNA", Status::Fixed, "<</SNA Slave Not Acknowledging, Check Address>>", nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I81", Status::Fixed, "<</I81 Quarv/ZT Busy>>", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {"/I83", Status::Fixed, "<</I83 I2C Bus Arbitration Loss Detected>>", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {"/I84", Status::Fixed, "<</I84 I2C Bus Error Detected>>", nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I85", Status::Fixed, "<</I85 I2C Bus Time-Out Detected>>", nullptr, S, Buttons::CloseOnly, DataLine::Keep, Timer::None, Action::None},
    {"/I88", Status::Fixed, "/I88 Quarv/ZT Connection Closed", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/I89", Status::Fixed, "/I89 Invalid Command Argument", nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I8A", Status::Fixed, "/I8A Slave Tx Request Not Active", nullptr, S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/I8F", Status::Fixed, "/I8F Invalid Quarv/ZT Command", nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I90", Status::Fixed, "/I90 Quarv/ZT RS-232 Rx Buffer Overflow", nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {nullptr, Status::WholeLine, nullptr, nullptr, S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
}};
} // namespace

const std::array<Row, kRowCount> &rows()
{
    return kRows;
}

const Row &lookup(const QByteArray &code)
{
    for (const Row &row : kRows) {
        if (row.code && code.size() == 4 && std::memcmp(code.constData(), row.code, 4) == 0)
            return row;
    }
    return kRows.back();
}

} // namespace Dispatch
