#pragma once

#include "adapter/Session.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the tool prints of each operation and event: readable lines, or one
// JSON object a line, or CSV rows (RFC 4180) under one header.
class Report
{
public:
    enum class Format { Text, Json, Csv };
    explicit Report(Format format) : m_format(format) {}
    Format format() const { return m_format; }
    bool machine() const { return m_format != Format::Text; }

    static const char *eventName(Quarvzt::SlaveEvent::Kind kind);
    static const QStringList &csvColumns();
    // One CSV field: quoted where it holds a comma, a quote or a line end,
    // its quotes doubled.
    static QString csvField(const QString &text);
    // Milliseconds as the output gives them: to the microsecond.
    static double roundedMs(double ms);

    // op: "write", "read" or "write-read".
    void operation(const char *op, quint8 address8, const QByteArray &wrote, const Quarvzt::Outcome &outcome);
    void event(const Quarvzt::SlaveEvent &event);
    // A line for people (Text only); machine formats leave it out.
    void text(const QString &line);
    // A summary: JSON takes the fields, CSV the line for people as detail.
    void summary(const QJsonObject &fields, const QString &line);

private:
    void json(QJsonObject object, const char *type);
    void csv(const QStringList &fields);

    Format m_format;
    bool m_headerDone = false;
};
