// Renders the demo's two windows side by side after a short session (open,
// master transmit, slave data from the bus, master receive), for the README:
//   QT_QPA_PLATFORM=offscreen build/tools/screenshot/quarvzt-demo-screenshot docs/demo.png
#include "ConversationWindow.h"
#include "PtySimulator.h"
#include "console/Controls.h"
#include "console/Form1.h"
#include "platform/SerialCommControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <functional>

namespace {

// Runs the event loop until the condition holds or the time is up. The condition is called
// repeatedly, so it must have no side effects; the last call catches one that came true in the
// final pass.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 3000)
{
    QElapsedTimer clock;
    clock.start();
    // The 10 limits one pass over pending events; it is not a sleep.
    while (!done() && clock.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Checked after QApplication has removed the arguments Qt itself understands.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarvzt-demo-screenshot FILE.png\n");
        return 2;
    }
    // Declared before the windows, so it is destroyed after them.
    PtySimulator sim;
    ConversationWindow conversation;
    conversation.attach(sim);
    const QString device = sim.devicePath();
    // The lookup ignores the port number, so whatever the form holds leads to the simulator.
    Form1 form(std::make_unique<SerialCommControl>([device](int) { return PortLookup{device, QString()}; }));
    form.show();
    conversation.resize(conversation.width(), form.height());
    conversation.show();

    const auto status = [&] { return form.ui().StatusBox->text(); };
    form.ui().OpenBtn->click();
    bool ok = waitFor([&] { return status() == QLatin1String("<</OCC Quarv/ZT Link Open>>"); });
    // The status can change before the button is enabled, and click does nothing on a disabled
    // button. After a failed step the remaining waits are skipped.
    ok = ok && waitFor([&] { return form.ui().MasterTxBtn->isEnabled(); });
    form.ui().MasterTxBtn->click();
    ok = ok && waitFor([&] { return status() == QLatin1String("<</MTC I2C Master Tx Complete>>"); });
    sim.send("/SRC~01~02\r");
    ok = ok && waitFor([&] { return status().startsWith(QLatin1String("/SRC")); });
    ok = ok && waitFor([&] { return form.ui().MasterRxBtn->isEnabled(); });
    form.ui().MasterRxBtn->click();
    ok = ok && waitFor([&] { return status() == QLatin1String("<</MRC I2C Master Rx Complete>>"); });
    // Never true, so this just lets events run for two batch periods before the windows are
    // grabbed.
    waitFor([] { return false; }, 2 * ConversationWindow::kBatchMs);
    if (!ok) {
        std::fprintf(stderr, "quarvzt-demo-screenshot: the session did not run as expected (%s)\n", qPrintable(status()));
        return 1;
    }

    const QPixmap console = form.grab();
    const QPixmap talk = conversation.grab();
    constexpr int kGap = 12;
    // The shorter window leaves a strip below it, and a new pixmap has undefined content, hence
    // the white fill.
    QPixmap both(console.width() + kGap + talk.width(), qMax(console.height(), talk.height()));
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, console);
    painter.drawPixmap(console.width() + kGap, 0, talk);
    painter.end();
    // The image format follows from the file name's suffix.
    if (!both.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "quarvzt-demo-screenshot: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
