/*
 * Carries the Dialogs calls out with Qt's standard beep, message boxes and open-file dialog. Each
 * box is parented to the window given to setParentWindow, or to none before that call.
 */
#include "app/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace strovane {

void QtDialogs::beep() { QApplication::beep(); }

void QtDialogs::message(const QString& title, const QString& text) {
  // Text may carry "\r\n" line ends; they become "\n" before the box shows them.
  QString shown = text;
  QMessageBox::information(window_, title, shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")), QMessageBox::Ok);
}

bool QtDialogs::confirm(const QString& title, const QString& text) {
  QString shown = text;
  // No is the default button, so pressing Enter alone declines.
  return QMessageBox::question(window_, title, shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString QtDialogs::openFileName(const QString& filter) { return QFileDialog::getOpenFileName(window_, QString(), QString(), filter); }

}  // namespace strovane
