#pragma once

#include "adapter/Session.h"

#include <QString>

#include <cstdio>

// What the tool prints of each operation and event: readable lines, or one
// JSON object a line, or CSV rows under one header.
class Report
{
public:
    enum class Format { Text, Json, Csv };
    explicit Report(Format format) : m_format(format) {}
    Format format() const { return m_format; }
    bool machine() const { return m_format != Format::Text; }

    static const char *outcomeName(Quarvzt::Outcome::Status status);
    static const char *eventName(Quarvzt::SlaveEvent::Kind kind);
    static const char *csvHeader();

    // op: "write", "read" or "write-read".
    void operation(const char *op, quint8 address8, const QByteArray &wrote, const Quarvzt::Outcome &outcome);
    void event(const Quarvzt::SlaveEvent &event);
    // A line for people (Text only); machine formats leave it out.
    void text(const QString &line);
    // One JSON object of the given type with these fields already in JSON.
    void summary(const QString &jsonFields, const QString &csvDetail);

private:
    void header();
    static QString now();
    static QString jsonBytes(const QByteArray &bytes);

    Format m_format;
    bool m_headerDone = false;
};
