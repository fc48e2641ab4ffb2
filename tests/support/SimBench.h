#pragma once

#include "Measure.h"
#include "PtySimulator.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/DeadlineTimer.h"
#include "platform/SerialCommControl.h"
#include "support/ConsoleFixture.h"
#include "support/RecordingPresenter.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

// The real window and serial port, with the adapter simulator on the far side
// of a pseudo-terminal; every port number leads to the current simulator.
struct SimBench
{
    explicit SimBench(Quarvzt::ConsoleTiming timing = Quarvzt::ConsoleTiming()) : sim(std::make_unique<PtySimulator>())
    {
        device = sim->devicePath();
        auto box = std::make_unique<RecordingPresenter>();
        messages = box.get();
        form = std::make_unique<Form1>(
                std::make_unique<SerialCommControl>([this](int) { return PortLookup{device, QString()}; }),
                std::move(box), nullptr, timing);
        form->show();
    }

    // A new adapter on a new device, as after plugging a cable back in.
    void replaceSimulator()
    {
        sim = std::make_unique<PtySimulator>();
        device = sim->devicePath();
    }

    QString buttons() const { return buttonFlags(*form); }

    std::vector<QByteArray> commandTexts() const
    {
        std::vector<QByteArray> texts;
        for (const auto &c : sim->commands())
            texts.push_back(c.text);
        return texts;
    }

    // Times at which the simulator received commands that start with prefix.
    std::vector<int64_t> timesOf(const QByteArray &prefix) const
    {
        std::vector<int64_t> times;
        for (const auto &c : sim->commands()) {
            if (c.text.startsWith(prefix))
                times.push_back(c.firstByteNs);
        }
        return times;
    }

    bool open()
    {
        QTest::mouseClick(form->ui().OpenBtn, Qt::LeftButton);
        return QTest::qWaitFor([&] { return form->ui().StatusBox->text() == QLatin1String("<</OCC Quarv/ZT Link Open>>"); }, 3000);
    }

    std::unique_ptr<PtySimulator> sim;
    QString device;
    RecordingPresenter *messages;
    std::unique_ptr<Form1> form;
};

inline const std::vector<QByteArray> &openSequence()
{
    static const std::vector<QByteArray> sequence{"\x12", "\x12", "\x12", "/I6E\r", "/O\r"};
    return sequence;
}
