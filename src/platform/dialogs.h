#pragma once

#include <QString>

namespace strovane {

// Modal messages and the system beep, kept behind an interface so that tests see each title and text
// without a modal loop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void beep() = 0;
  virtual void message(const QString& title, const QString& text) = 0;
  // An open-file dialog; the empty string when cancelled. The filter is in Qt's "Name (*.ext)" form.
  virtual QString openFileName(const QString& filter) = 0;
  // A question the operator answers Yes or No; No unless Yes is chosen.
  virtual bool confirm(const QString& title, const QString& text) = 0;
};

}  // namespace strovane
