#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line says, checked before anything is sent.
namespace Args {

// An address: 7-bit as i2c-tools take it (0x00-0x7F: "0x27", "39"), or with
// eightBit the adapter's own form, as the console takes it (even,
// 0x00-0xFE: "0x4E", "4Eh"). Gives the 8-bit form.
std::optional<quint8> address(const QString &text, bool eightBit, QString *error);

// One byte: "0x1f", "31", "0o37"; or the console's "~1F".
std::optional<quint8> byte(const QString &text, QString *error);
// Bytes as separate words, or in the console's form "~00~01~02" (which may
// also be one word among others).
std::optional<QByteArray> bytes(const QStringList &words, QString *error);

// A whole number within bounds.
std::optional<int> number(const QString &text, int min, int max, const QString &what, QString *error);

// "0x4E"
QString hex2(int value);
// "0x27 (8-bit 0x4E)"
QString describeAddress(quint8 address8);
// "0x00 0x01 0xFF"
QString hexList(const QByteArray &bytes);

} // namespace Args
