/*
 * Simulates the sensor as an array of 256 registers with a read pointer. The host's writes change
 * the control registers, and a write that sets a mode in ctrl_meas runs measure(), which works
 * backwards: it searches for the raw readings that the compensation formulas turn into the stored
 * climate. read() then hands out register bytes from the pointer on. A new climate therefore shows
 * up only after the next measurement.
 */
#include "Bme280.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A sensor's trimming parameters, as one chip has them.
constexpr unsigned short kT1 = 27504;
constexpr short kT2 = 26435, kT3 = -1000;
constexpr unsigned short kP1 = 36477;
constexpr short kP2 = -10685, kP3 = 3024, kP4 = 2855, kP5 = 140, kP6 = -7, kP7 = 15500, kP8 = -14600, kP9 = 6000;
constexpr unsigned char kH1 = 75;
constexpr short kH2 = 362;
constexpr unsigned char kH3 = 0;
constexpr short kH4 = 313, kH5 = 50;
constexpr signed char kH6 = 30;

constexpr int kChipId = 0xD0, kReset = 0xE0, kCtrlHum = 0xF2, kCtrlMeas = 0xF4, kConfig = 0xF5, kReadings = 0xF7;
constexpr unsigned char kChip = 0x60, kResetWord = 0xB6;
constexpr int kSkipped20 = 0x80000, kSkipped16 = 0x8000; // what a reading that was not taken holds

// The raw value in [0, top] whose compensated value is nearest the wanted
// one; the compensation rises (or falls) with the raw value.
int nearestRaw(int top, double wanted, bool rising, const std::function<double(int)> &of)
{
    // Halves the range until low is the smallest raw value that reaches the wanted one, or top if
    // none does. This takes 20 steps for the 20-bit readings, and it holds only while the
    // compensation never turns back within the range.
    int low = 0, high = top;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const bool below = rising ? of(mid) < wanted : of(mid) > wanted;
        if (below)
            low = mid + 1;
        else
            high = mid;
    }
    // The value just below may be nearer than the first one to reach the target; a tie stays with
    // low.
    if (low > 0 && std::abs(of(low - 1) - wanted) < std::abs(of(low) - wanted))
        return low - 1;
    return low;
}

// Low byte first: 27504 is 0x6B70 and is stored as 70 6B. Negative words come out as two's
// complement, so -1000 becomes 18 FC.
void put16(std::array<unsigned char, 256> &r, int at, int value)
{
    r[at] = static_cast<unsigned char>(value & 0xff);
    r[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// High byte first, with the last four bits in the upper half of the third byte: 0x12345 is stored
// as 12 34 50.
void put20(std::array<unsigned char, 256> &r, int at, int value)
{
    r[at] = static_cast<unsigned char>(value >> 12);
    r[at + 1] = static_cast<unsigned char>((value >> 4) & 0xff);
    r[at + 2] = static_cast<unsigned char>((value & 0xf) << 4);
}

} // namespace

Bme280::Bme280()
{
    reset();
}

// Clears the control registers too, so nothing is measured until the host writes them again. The
// climate and the read pointer survive.
void Bme280::reset()
{
    m_registers.fill(0);
    m_registers[kChipId] = kChip;
    // dig_T1 to dig_P9, little-endian words from 0x88 on.
    const int words[] = {kT1, kT2, kT3, kP1, kP2, kP3, kP4, kP5, kP6, kP7, kP8, kP9};
    for (int i = 0; i < 12; ++i)
        put16(m_registers, 0x88 + 2 * i, words[i]);
    m_registers[0xA1] = kH1;
    put16(m_registers, 0xE1, kH2);
    m_registers[0xE3] = kH3;
    // The two 12-bit values share register 0xE5: 313 (0x139) and 50 (0x032) give 13 29 03 in 0xE4
    // to 0xE6.
    m_registers[0xE4] = static_cast<unsigned char>(kH4 >> 4);
    m_registers[0xE5] = static_cast<unsigned char>((kH4 & 0x0f) | ((kH5 & 0x0f) << 4));
    m_registers[0xE6] = static_cast<unsigned char>(kH5 >> 4);
    m_registers[0xE7] = static_cast<unsigned char>(kH6);
    put20(m_registers, kReadings, kSkipped20);
    put20(m_registers, kReadings + 3, kSkipped20);
    // The low byte of the humidity is already 0 from the fill above.
    m_registers[kReadings + 6] = kSkipped16 >> 8;
}

std::optional<Bme280::Climate> Bme280::parseClimate(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    double values[3] = {};
    bool ok = parts.size() == 3;
    // Stops at the first part that is no number; spaces around the commas are allowed.
    for (int i = 0; ok && i < 3; ++i)
        values[i] = parts[i].trimmed().toDouble(&ok);
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a climate: temperature,pressure,humidity (25,1013.25,40)").arg(text);
        return std::nullopt;
    }
    const Climate climate{values[0], values[1], values[2]};
    // climateFits() words its error as the end of a sentence, so the text as typed can be put in
    // front of it here.
    if (!climateFits(climate, error)) {
        *error = QStringLiteral("\"%1\" %2").arg(text, *error);
        return std::nullopt;
    }
    return climate;
}

bool Bme280::climateFits(const Climate &c, QString *error)
{
    if (c.temperature < -40 || c.temperature > 85 || c.pressure < 300 || c.pressure > 1100 || c.humidity < 0
        || c.humidity > 100) {
        *error = QStringLiteral("is outside the sensor's range (-40 to 85 °C, 300 to 1100 hPa, 0 to 100 %rH)");
        return false;
    }
    return true;
}

void Bme280::setClimate(const Climate &climate)
{
    m_climate = climate;
}

// Gives the temperature in steps of 1/5120 °C, which the pressure and humidity formulas also need.
// A raw value of 519888 gives about 128422, or 25.08 °C.
double Bme280::fineTemperature(int rawT) const
{
    const double v1 = (rawT / 16384.0 - kT1 / 1024.0) * kT2;
    const double d = rawT / 131072.0 - kT1 / 8192.0;
    return v1 + d * d * kT3;
}

double Bme280::temperatureOf(int rawT) const
{
    return fineTemperature(rawT) / 5120.0;
}

// The raw value is subtracted from 2^20, so the pressure falls as it rises; measure() therefore
// searches with rising set to false.
double Bme280::pressureOf(int rawP, int rawT) const
{
    double v1 = fineTemperature(rawT) / 2.0 - 64000.0;
    double v2 = v1 * v1 * kP6 / 32768.0;
    v2 = v2 + v1 * kP5 * 2.0;
    v2 = v2 / 4.0 + kP4 * 65536.0;
    v1 = (kP3 * v1 * v1 / 524288.0 + kP2 * v1) / 524288.0;
    v1 = (1.0 + v1 / 32768.0) * kP1;
    // Guards the division below.
    if (v1 == 0)
        return 0;
    double p = 1048576.0 - rawP;
    p = (p - v2 / 4096.0) * 6250.0 / v1;
    v1 = kP9 * p * p / 2147483648.0;
    v2 = p * kP8 / 32768.0;
    return (p + (v1 + v2 + kP7) / 16.0) / 100.0;
}

double Bme280::humidityOf(int rawH, int rawT) const
{
    const double h = fineTemperature(rawT) - 76800.0;
    double r = (rawH - (kH4 * 64.0 + kH5 / 16384.0 * h))
               * (kH2 / 65536.0 * (1.0 + kH6 / 67108864.0 * h * (1.0 + kH3 / 67108864.0 * h)));
    r = r * (1.0 - kH1 * r / 524288.0);
    // Clamping flattens both ends of the curve: the search for 0 % ends at raw value 0, and the
    // one for 100 % at the first raw value that reaches it.
    return std::clamp(r, 0.0, 100.0);
}

void Bme280::measure()
{
    const unsigned char meas = m_registers[kCtrlMeas];
    // A zero field means that the reading is skipped. 0x25 in ctrl_meas is 001 001 01 in binary:
    // temperature and pressure are taken, in mode 1.
    const bool takeT = (meas >> 5) != 0, takeP = ((meas >> 2) & 7) != 0, takeH = (m_registers[kCtrlHum] & 7) != 0;
    // Temperature comes first, because the other two searches compensate with its raw value, even
    // when the temperature itself is skipped.
    const int rawT = nearestRaw(0xFFFFF, m_climate.temperature, true, [this](int t) { return temperatureOf(t); });
    const int rawP = nearestRaw(0xFFFFF, m_climate.pressure, false, [&](int p) { return pressureOf(p, rawT); });
    const int rawH = nearestRaw(0xFFFF, m_climate.humidity, true, [&](int h) { return humidityOf(h, rawT); });
    put20(m_registers, kReadings, takeP ? rawP : kSkipped20);
    put20(m_registers, kReadings + 3, takeT ? rawT : kSkipped20);
    const int h = takeH ? rawH : kSkipped16;
    m_registers[kReadings + 6] = static_cast<unsigned char>(h >> 8);
    m_registers[kReadings + 7] = static_cast<unsigned char>(h & 0xff);
}

void Bme280::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Only the first byte sets the pointer; the register numbers of later pairs do not move it. A
    // single byte just selects where to read.
    m_pointer = static_cast<unsigned char>(bytes[0]);
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const int reg = static_cast<unsigned char>(bytes[i]);
        const auto value = static_cast<unsigned char>(bytes[i + 1]);
        if (reg == kReset) {
            if (value == kResetWord)
                reset();
            continue;
        }
        // Only the control registers take writes; the rest are read-only.
        if (reg != kCtrlHum && reg != kCtrlMeas && reg != kConfig)
            continue;
        // ctrl_hum has to be stored before ctrl_meas starts a measurement, as measure() looks at
        // it then; pairs in one write are handled in order.
        m_registers[reg] = value;
        // 0x25 measures once and leaves 0x24. Mode 3 stays set, but its readings too are renewed
        // only by another write here.
        if (reg == kCtrlMeas && (value & 3) != 0) {
            measure();
            // Forced mode goes back to sleep once the measurement is done.
            if ((value & 3) != 3)
                m_registers[kCtrlMeas] = value & 0xfc;
        }
    }
}

// A length of 0 gives one byte. The pointer moves on between calls and wraps from 0xFF to 0.
QByteArray Bme280::read(int length)
{
    const int n = length == 0 ? 1 : length;
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out += char(m_registers[m_pointer]);
        m_pointer = (m_pointer + 1) & 0xff;
    }
    return out;
}
