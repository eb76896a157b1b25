#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

namespace strovane {

// Asks the operator why a record whose result never arrived is being marked programmed or free: what the check of
// the unit found. OK is on only while a reason is given. Opened window-modal with open(); accepted() hands the reason
// on, and the dialog deletes itself once closed.
class ResolveDialog : public QDialog {
  Q_OBJECT
 public:
  // `record`: "Record 3 (Rack A3)"; `bench`: the bench that was writing it.
  ResolveDialog(QWidget* parent, const QString& record, const QString& bench, bool programmed);

  QString reason() const;

 private:
  QLineEdit* reason_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace strovane
