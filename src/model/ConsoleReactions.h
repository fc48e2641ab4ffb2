/*
 * Describes the console's reactions as data: a constant table that the model indexes by answer
 * kind, so that changing a reaction means changing a row and not the model's code. Each enum lists
 * the choices for one column, and Keep or None leaves that part of the console alone. A
 * compile-time check ties the position of a row to the value of its kind, which is what lets the
 * lookup be a plain index.
 */
#pragma once

#include "adapter/Answer.h"

#include <iterator>

// What the console does with each kind of answer, one row per kind. The model
// applies a row's effects in the order of its fields.
namespace Quarvzt::Reactions {

enum class Status {
    Fixed,        // text
    // Needed because one answer kind completes both Master Rx and Master TxRx.
    ByMasterRx,   // text when master receive is the active operation, otherwise altText
    PrefixData,   // text followed by the answer's data
    WholeLine,    // the whole answer line
};
// Keep stands in the rows for what other masters do to our own address. Such traffic says nothing
// about our own operation, so its watchdog must go on running.
enum class Watchdog { Keep, Stop };
enum class Buttons {
    Keep,
    OpenOffFourOn, // Open disabled, then the four operation buttons enabled
    FourOn,        // the four operation buttons enabled
    // Used for the bus time-out: Close is the one control this row gives back.
    CloseOnly,     // Close enabled, nothing else
};
enum class DataLine { Keep, Data };
// The rows that start a timer leave the buttons on Keep, because the tick either repeats the
// operation or gives the buttons back. Enabling them in the row would let the operator start
// another operation during the pause.
enum class Timer { None, AutoRepeat, Retry };
enum class Action { None, ClosePort, SendSlaveTx };

struct Row
{
    AnswerKind kind;
    Status status;
    // Null in the WholeLine row, where the model shows the answer's own line and does not read
    // this field.
    const char *text;
    // Read only for ByMasterRx and null in the other rows.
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
using A = AnswerKind;
} // namespace Detail

// One row per kind, in the order of AnswerKind; Unknown last.
inline constexpr Row kRows[] = {
    {Detail::A::LinkOpen, Status::Fixed, "<</OCC Quarv/ZT Link Open>>", nullptr, Detail::S, Buttons::OpenOffFourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::MasterTxComplete, Status::Fixed, "<</MTC I2C Master Tx Complete>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::AutoRepeat, Action::None},
    {Detail::A::MasterRxComplete, Status::ByMasterRx, "<</MRC I2C Master Rx Complete>>", "<</MRC I2C Master TxRx Complete>>", Detail::S, Buttons::Keep, DataLine::Data, Timer::AutoRepeat, Action::None},
    {Detail::A::SlaveTxComplete, Status::Fixed, "/STC Slave Tx Complete", nullptr, Detail::K, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::LinkClosed, Status::Fixed, "<</CCC Quarv/ZT Link Closed>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::ClosePort},
    {Detail::A::SlaveRxData, Status::PrefixData, "/SRC Slave Rx Data = ", nullptr, Detail::K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {Detail::A::GeneralCallData, Status::PrefixData, "/GRC Gen. Call Slave Rx Data = ", nullptr, Detail::K, Buttons::Keep, DataLine::Data, Timer::None, Action::None},
    {Detail::A::SlaveTxRequest, Status::Fixed, "<</STR Slave Tx Request>>", nullptr, Detail::K, Buttons::Keep, DataLine::Keep, Timer::None, Action::SendSlaveTx},
    {Detail::A::NotAcknowledged, Status::Fixed, "<</SNA Slave Not Acknowledging, Check Address>>", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::Busy, Status::Fixed, "<</I81 Quarv/ZT Busy>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {Detail::A::ArbitrationLoss, Status::Fixed, "<</I83 I2C Bus Arbitration Loss Detected>>", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::Retry, Action::None},
    {Detail::A::BusError, Status::Fixed, "<</I84 I2C Bus Error Detected>>", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::BusTimeOut, Status::Fixed, "<</I85 I2C Bus Time-Out Detected>>", nullptr, Detail::S, Buttons::CloseOnly, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::ConnectionClosed, Status::Fixed, "/I88 Quarv/ZT Connection Closed", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::InvalidArgument, Status::Fixed, "/I89 Invalid Command Argument", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::SlaveTxNotActive, Status::Fixed, "/I8A Slave Tx Request Not Active", nullptr, Detail::S, Buttons::Keep, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::InvalidCommand, Status::Fixed, "/I8F Invalid Quarv/ZT Command", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::RxBufferOverflow, Status::Fixed, "/I90 Quarv/ZT RS-232 Rx Buffer Overflow", nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
    {Detail::A::Unknown, Status::WholeLine, nullptr, nullptr, Detail::S, Buttons::FourOn, DataLine::Keep, Timer::None, Action::None},
};

// Runs at compile time. The row at index 2, for example, must carry the kind whose value is 2, so
// a swapped or skipped row stops the build.
constexpr bool rowsInKindOrder()
{
    for (int i = 0; i < int(std::size(kRows)); ++i) {
        if (int(kRows[i].kind) != i)
            return false;
    }
    // The loop alone would accept a table that ends too early; comparing the count with Unknown,
    // the last kind, catches that.
    return int(std::size(kRows)) == int(AnswerKind::Unknown) + 1;
}
static_assert(rowsInKindOrder(), "one row for each kind, in the order of AnswerKind");

// There is no range check, so the kind must be one of the enumerators. The reference points into
// the constant table and stays valid for the whole run.
constexpr const Row &of(AnswerKind kind) { return kRows[int(kind)]; }

} // namespace Quarvzt::Reactions
