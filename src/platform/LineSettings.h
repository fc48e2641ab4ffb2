#pragma once

#include <QString>

// How a serial line runs: baud, parity, data bits, stop bits and flow control.
struct LineSettings
{
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    enum class FlowControl { None, XOnXOff, RtsCts, RtsCtsAndXOnXOff };

    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
    FlowControl flow = FlowControl::None;

    // What the adapter speaks: 19200 baud, 8N1, XON/XOFF.
    static LineSettings adapter() { return {19200, Parity::None, 8, StopBits::One, FlowControl::XOnXOff}; }

    // Bits one character takes on the wire, start bit included.
    int bitsPerCharacter() const;
    // How long that many bytes take on the wire, rounded up to the next
    // millisecond and one more for the character in the shift register.
    qint64 wireMs(qint64 bytes) const;

    bool operator==(const LineSettings &other) const;
};
