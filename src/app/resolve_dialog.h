#pragma once

#include "store/stored_record.h"

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

namespace strovane {

// Asks the operator why a record bound to a unit (its result never arrived, or its run stopped after the unit heard
// part of it) is being marked programmed or free: what the check of the unit found. OK is on only while a reason is given. Opened window-modal with open(); accepted() hands the reason
// on, and the dialog deletes itself once closed.
class ResolveDialog : public QDialog {
  Q_OBJECT
 public:
  // `record`: "Record 3 (Rack A3)"; `stored`: the record as the store has it (the unit, its bench).
  ResolveDialog(QWidget* parent, const QString& record, const StoredRecord& stored, bool programmed);

  QString reason() const;

 private:
  QLineEdit* reason_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace strovane
