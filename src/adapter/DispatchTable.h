#pragma once

#include <QByteArray>

#include <iterator>

// What the console does with each answer of the adapter, one row per response
// code. The window applies a row's effects in the order of its fields.
namespace Dispatch {

enum class Status {
    Fixed,          // text
    ByMasterRxTag,  // text when the MRx tag is "Active", otherwise altText
    PrefixData,     // text followed by the line's data
    WholeLine,      // the whole response line
};
enum class Watchdog { Keep, Stop };
enum class Buttons {
    Keep,
    OpenOffFourOn,  // OpenBtn disabled, then the four operation buttons enabled
    FourOn,         // the four operation buttons enabled
    CloseOnly,      // CloseBtn enabled, nothing else
};
enum class DataLine { Keep, Data };
enum class Timer { None, AutoRepeat, Retry };
enum class Action { None, ClosePort, SendSlaveTx };

struct Row
{
    const char *code; // nullptr on the last row: any other code
    Status status;
    const char *text;
    const char *altText;
    Watchdog watchdog;
    Buttons buttons;
    DataLine dataLine;
    Timer timer;
    Action action;
};

namespace Detail {
constexpr Watchdog K = Watchdog::Keep;
constexpr Watchdog S = Watchdog::Stop;
} // namespace Detail

// One row per response code, in this order, and last the row of every other code.
inline constexpr Row kRows[] = {
    {"/OCC", Status::Fixed, "<</OCC Quarv/ZT Link Open>>", nullptr, Detail::S, Buttons::OpenOffFourOn, DataLine::Keep, Timer::None, Action::None},
    {"/MTC", Status::Fixed, "<</MTC I2C Master Tx Complete>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::AutoRepeat, Action::None},
    {"/MRC", Status::ByMasterRxTag, "<</MRC I2C Master Rx Complete>>", "<</MRC I2C Master TxRx Complete>>", Detail::S, Buttons::Keep, DataLine::Data, Timer::AutoRepeat, Action::None},
    {"/STC", Status::Fixed, "/STC Slave Tx Complete", nullptr, Detail::K, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/CCC", Status::Fixed, "<</CCC Quarv/ZT Link Closed>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::ClosePort},
    {"/SRC", Status::PrefixData, "/SRC Slave Rx Data = ", nullptr, Detail::K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {"/GRC", Status::PrefixData, "/GRC Gen. Call Slave Rx Data = ", nullptr, Detail::K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {"/STR", Status::Fixed, "<</STR Slave Tx Request>>", nullptr, Detail::K, Buttons::Keep, DataLine::Keep, Timer::None, Action::SendSlaveTx},
    {"/SNA", Status::Fixed, "<</SNA Slave Not Acknowledging, Check Address>>", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I81", Status::Fixed, "<</I81 Quarv/ZT Busy>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {"/I83", Status::Fixed, "<</I83 I2C Bus Arbitration Loss Detected>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {"/I84", Status::Fixed, "<</I84 I2C Bus Error Detected>>", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I85", Status::Fixed, "<</I85 I2C Bus Time-Out Detected>>", nullptr, Detail::S, Buttons::CloseOnly, DataLine::Keep, Timer::None, Action::None},
    {"/I88", Status::Fixed, "/I88 Quarv/ZT Connection Closed", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/I89", Status::Fixed, "/I89 Invalid Command Argument", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I8A", Status::Fixed, "/I8A Slave Tx Request Not Active", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {"/I8F", Status::Fixed, "/I8F Invalid Quarv/ZT Command", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {"/I90", Status::Fixed, "/I90 Quarv/ZT RS-232 Rx Buffer Overflow", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {nullptr, Status::WholeLine, nullptr, nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
};
constexpr int kRowCount = int(std::size(kRows));
static_assert(kRows[kRowCount - 1].code == nullptr, "the last row takes every other code");

// The row of every code that no other row has.
constexpr const Row &fallback() { return kRows[kRowCount - 1]; }

// The first row whose code equals the given one exactly, else the last row.
const Row &lookup(const QByteArray &code);

} // namespace Dispatch
