#include "Ssd1306.h"

#include <QImage>
#include <QSaveFile>

#include <algorithm>

namespace {

// How many argument bytes follow each command that takes any.
int argumentsOf(unsigned char c)
{
    switch (c) {
    case 0x81: // contrast
    case 0x20: // memory addressing mode
    case 0xA8: // multiplex ratio
    case 0xD3: // display offset
    case 0xD5: // clock divide
    case 0xD9: // pre-charge period
    case 0xDA: // COM pins
    case 0xDB: // VCOMH deselect level
    case 0x8D: // charge pump
        return 1;
    case 0x21: // column address
    case 0x22: // page address
    case 0xA3: // vertical scroll area
        return 2;
    case 0x29: // vertical and horizontal scroll
    case 0x2A:
        return 5;
    case 0x26: // horizontal scroll
    case 0x27:
        return 6;
    default:
        return 0;
    }
}

} // namespace

void Ssd1306::write(const QByteArray &bytes)
{
    bool wroteData = false;
    int i = 0;
    while (i < bytes.size()) {
        const auto control = static_cast<unsigned char>(bytes[i++]);
        const bool single = control & 0x80; // Co: one byte, then another control byte
        const bool isData = control & 0x40; // D/C#
        const int end = single ? std::min<int>(i + 1, int(bytes.size())) : int(bytes.size());
        for (; i < end; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (isData) {
                data(b);
                wroteData = true;
            } else {
                command(b);
            }
        }
    }
    if (wroteData)
        savePicture();
}

void Ssd1306::command(unsigned char byte)
{
    if (m_argumentsWanted > 0) {
        m_arguments += char(byte);
        if (--m_argumentsWanted > 0)
            return;
        const auto arg = [this](int n) { return int(static_cast<unsigned char>(m_arguments[n])); };
        switch (m_pending) {
        case 0x20: m_mode = arg(0) & 3; break;
        case 0x21:
            m_columnStart = arg(0) & 0x7f;
            m_columnEnd = arg(1) & 0x7f;
            m_column = m_columnStart;
            break;
        case 0x22:
            m_pageStart = arg(0) & 7;
            m_pageEnd = arg(1) & 7;
            m_page = m_pageStart;
            break;
        default: break; // settings of the glass, which the RAM does not see
        }
        return;
    }
    if (const int n = argumentsOf(byte)) {
        m_pending = byte;
        m_arguments.clear();
        m_argumentsWanted = n;
        return;
    }
    if (byte == 0xAE || byte == 0xAF)
        m_on = byte == 0xAF;
    else if (byte >= 0xB0 && byte <= 0xB7)
        m_page = byte & 7;
    else if (byte <= 0x0F)
        m_column = (m_column & 0xF0) | byte;
    else if (byte <= 0x1F)
        m_column = (m_column & 0x0F) | ((byte & 0x07) << 4);
}

void Ssd1306::data(unsigned char byte)
{
    m_ram[size_t(m_page)][size_t(m_column)] = byte;
    // One step within its range, back to the start past its end; true on the way back.
    const auto step = [](int &at, int start, int end) {
        const bool wraps = at >= end;
        at = wraps ? start : at + 1;
        return wraps;
    };
    switch (m_mode) {
    case 0: // horizontal: along the columns, then to the next page
        if (step(m_column, m_columnStart, m_columnEnd))
            step(m_page, m_pageStart, m_pageEnd);
        break;
    case 1: // vertical: down the pages, then to the next column
        if (step(m_page, m_pageStart, m_pageEnd))
            step(m_column, m_columnStart, m_columnEnd);
        break;
    default: // page: along the page, back to its start at its end
        step(m_column, m_columnStart, m_columnEnd);
        break;
    }
}

QByteArray Ssd1306::read(int length)
{
    return QByteArray(length == 0 ? 1 : length, char(m_on ? 0x00 : 0x40));
}

void Ssd1306::savePicture() const
{
    if (m_pictureFile.isEmpty())
        return;
    QImage picture(kWidth, kPages * 8, QImage::Format_Mono);
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < kPages * 8; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixel(x, y, dot(x, y) ? 1 : 0);
    QSaveFile file(m_pictureFile);
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PBM"))
        file.commit();
}
