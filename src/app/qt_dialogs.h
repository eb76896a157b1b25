/*
 * The Qt side of Dialogs. The boxes it opens take the window given by setParentWindow as their
 * parent, or none until then.
 */
#pragma once

#include "platform/dialogs.h"

class QWidget;

namespace strovane {

class QtDialogs final : public Dialogs {
 public:
  void setParentWindow(QWidget* window) { window_ = window; }
  void beep() override;
  void message(const QString& title, const QString& text) override;
  QString openFileName(const QString& filter) override;
  bool confirm(const QString& title, const QString& text) override;

 private:
  QWidget* window_ = nullptr;
};

}  // namespace strovane
