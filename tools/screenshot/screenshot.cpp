// Renders the window as it starts, for the documentation:
//   QT_QPA_PLATFORM=offscreen build/tools/screenshot/quarvzt-screenshot docs/screenshot.png
#include "console/Form1.h"
#include "support/RecordingPresenter.h"
#include "support/StubCommControl.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarvzt-screenshot FILE.png\n");
        return 2;
    }
    Form1 form(std::make_unique<StubCommControl>(), std::make_unique<RecordingPresenter>());
    form.show();
    QApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "quarvzt-screenshot: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
