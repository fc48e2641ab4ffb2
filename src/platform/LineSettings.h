#pragma once

#include <QString>

// A settings text such as "19200,N,8,1": baud, parity, data bits, stop bits.
struct LineSettings
{
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    static bool parse(const QString &text, LineSettings *out);
    bool operator==(const LineSettings &other) const;
};
