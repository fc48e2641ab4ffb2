#include "MessagePresenter.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>

const char *const MessageBoxPresenter::kCaption = "QuarvZT Skorvel App";

QString toDisplayLines(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

void MessageBoxPresenter::showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromLatin1(kCaption));
    box.setIcon(QMessageBox::NoIcon);
    // An operator's typed text may look like markup; it is shown as it stands.
    box.setTextFormat(Qt::PlainText);
    box.setText(toDisplayLines(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon()); // some styles put one on dialog buttons
    box.setAccessibleName(QString::fromLatin1(kCaption));
    box.setAccessibleDescription(toDisplayLines(text));
    box.setWindowModality(Qt::ApplicationModal);
    // The focus goes back where it was, whether or not a window manager
    // hands the activation back.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    box.exec();
    if (focus) {
        focus->window()->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    }
}
