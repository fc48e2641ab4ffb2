#pragma once

#include <QByteArray>

#include <array>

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

constexpr int kRowCount = 19;
const std::array<Row, kRowCount> &rows();

// The first row whose code equals the given one exactly, else the last row.
const Row &lookup(const QByteArray &code);

} // namespace Dispatch
