#pragma once

#include "AdapterModel.h"

#include <QString>

#include <array>

// An SSD1306 OLED controller of 128 x 64 dots on I2C, by its datasheet: each
// write starts with a control byte (Co, D/C#) and carries commands or display
// RAM data; the page, horizontal and vertical addressing modes, the column
// and page ranges and the commands' arguments as the chip takes them. A read
// gives the status byte (bit 6: the display is off).
//
// The display RAM can be kept as a picture: a PBM image, column 0 at the left
// and bit 0 of page 0 at the top, a lit dot white, written whenever data has
// come (the module's own mirroring, A0/A1 and C0/C8, is not applied: the
// picture is what a program drew into the RAM).
class Ssd1306 : public BusDevice
{
public:
    static constexpr int kWidth = 128;
    static constexpr int kPages = 8;

    void write(const QByteArray &bytes) override;
    QByteArray read(int length) override;

    void setPictureFile(const QString &path) { m_pictureFile = path; }
    bool dot(int x, int y) const { return (m_ram[size_t(y / 8)][size_t(x)] >> (y % 8)) & 1; }
    bool displayOn() const { return m_on; }

private:
    void command(unsigned char byte);
    void data(unsigned char byte);
    void savePicture() const;

    std::array<std::array<unsigned char, kWidth>, kPages> m_ram{};
    int m_mode = 2; // page addressing, as after reset
    int m_column = 0, m_page = 0;
    int m_columnStart = 0, m_columnEnd = kWidth - 1;
    int m_pageStart = 0, m_pageEnd = kPages - 1;
    bool m_on = false;
    // A command that takes arguments, while they come.
    unsigned char m_pending = 0;
    QByteArray m_arguments;
    int m_argumentsWanted = 0;
    QString m_pictureFile;
};
