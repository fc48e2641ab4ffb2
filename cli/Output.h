#pragma once

#include <QByteArray>
#include <QString>

// The tool's standard output, and whether all of it got there: a full disk,
// a closed descriptor or a broken pipe makes the run a failure, not success.
namespace Output {

// Before anything opens a file: a standard descriptor that the caller left
// closed is held on /dev/null, so no port or file can take its number and
// receive what is meant for it; writing to it counts as failing.
void guardStandardDescriptors();

// Writes the bytes to the standard output at once.
void write(const QByteArray &bytes);
inline void line(const QString &text) { write(text.toUtf8() + '\n'); }
// What the first write that failed met, or nothing.
QString failure();

} // namespace Output
