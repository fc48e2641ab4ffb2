#pragma once

#include "AdapterModel.h"

#include <QString>

#include <array>
#include <optional>

// A BME280 temperature, pressure and humidity sensor, by its datasheet: the
// chip id 0x60 at 0xD0, reset by 0xB6 at 0xE0, ctrl_hum 0xF2, status 0xF3,
// ctrl_meas 0xF4, config 0xF5, the readings at 0xF7-0xFE and the trimming
// parameters at 0x88-0xA1 and 0xE1-0xE7. A write is register, value pairs; a
// read goes on from the register last written, one register after another.
// A measurement (forced mode, or normal mode) gives the raw readings that the
// datasheet's compensation turns into the climate set here.
class Bme280 : public BusDevice
{
public:
    struct Climate
    {
        double temperature = 25.0; // °C
        double pressure = 1013.25; // hPa
        double humidity = 40.0;    // %rH
    };

    Bme280();
    void write(const QByteArray &bytes) override;
    QByteArray read(int length) override;

    // "T,P,H" (°C, hPa, %rH) within the sensor's operating range, or nothing.
    static std::optional<Climate> parseClimate(const QString &text, QString *error);
    // Within the sensor's operating range; else false, with the error said.
    static bool climateFits(const Climate &climate, QString *error);
    void setClimate(const Climate &climate);
    Climate climate() const { return m_climate; }

    // The datasheet's compensation of raw readings (its floating-point
    // formulas), by which the raw readings for a climate are found.
    double temperatureOf(int rawT) const;
    double pressureOf(int rawP, int rawT) const;    // hPa
    double humidityOf(int rawH, int rawT) const;

private:
    void reset();
    void measure();
    double fineTemperature(int rawT) const;

    std::array<unsigned char, 256> m_registers{};
    int m_pointer = 0;
    Climate m_climate;
};
