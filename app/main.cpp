#include "DisplayCheck.h"
#include "console/Form1.h"
#include "platform/SystemCommControl.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    if (!displayAvailable("quarvzt-console"))
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quarvzt-console"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvzt-console"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarvzt-console.png")));

    Form1 window(std::make_unique<SystemCommControl>());
    window.show();
    return QApplication::exec();
}
