#pragma once

#include "adapter/Recording.h"
#include "model/ConsoleModel.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QObject>

#include <cstdio>
#include <memory>

// --record FILE of the window's programs: what the console does, kept in a
// file that a standard tool opens. The window stays as it is; a recording
// that cannot go on is said on the standard error, once.
class RecordOption
{
public:
    void addTo(QCommandLineParser &parser) { parser.addOption(m_option); }

    // After the parse: false, said, when the file cannot be made.
    bool open(const QCommandLineParser &parser, const char *program)
    {
        if (!parser.isSet(m_option))
            return true;
        QString error;
        m_recording = Quarvzt::Recording::create(parser.value(m_option), &error);
        if (!m_recording)
            std::fprintf(stderr, "%s: --record: %s\n", program, qPrintable(error));
        return m_recording != nullptr;
    }

    void follow(Quarvzt::ConsoleModel &model, const char *program)
    {
        if (!m_recording)
            return;
        QObject::connect(&model, &Quarvzt::ConsoleModel::recorded, &model, [this, program](const Quarvzt::BusRecord &r) {
            if (m_recording->add(r))
                std::fprintf(stderr, "%s: %s\n", program, qPrintable(m_recording->error()));
        });
    }

private:
    QCommandLineOption m_option{QStringLiteral("record"),
                                QStringLiteral("Keep every transaction and event in <file>: .pcapng for Wireshark and "
                                               "tshark, .vcd (SCL and SDA) for sigrok and PulseView."),
                                QStringLiteral("file")};
    std::unique_ptr<Quarvzt::Recording> m_recording;
};
