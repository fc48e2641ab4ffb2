#include "console/Form1.h"
#include "platform/SerialCommControl.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quarvzt-console"));

    Form1 window(std::make_unique<SerialCommControl>());
    window.show();
    return QApplication::exec();
}
