// Renders the window as it starts, for the documentation:
//   QT_QPA_PLATFORM=offscreen build/tools/screenshot/quarvzt-screenshot docs/screenshot.png
#include "console/Form1.h"
#include "platform/SystemCommControl.h"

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
    // Nothing is pressed, so no port is opened and no message shown.
    Form1 form(std::make_unique<SystemCommControl>());
    form.show();
    QApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "quarvzt-screenshot: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
