#pragma once

#include "platform/colour.h"

#include <QObject>
#include <QtGlobal>

namespace strovane {

// The production records: the record being produced and whether it can be programmed.
class RecordEditor : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The unit ID the record gives the unit.
  qint16 RecordUnitID() const { return recordUnitId_; }
  // Set Relay ID gave the unit another ID: the record follows it.
  void unitIdSet(quint8 id);

  // Light orange until a file is loaded (Open CSV) and a record passes every check (Program Unit).
  colour::Value openCsvColour() const { return colour::LightOrange; }
  colour::Value programColour() const { return colour::LightOrange; }

 Q_SIGNALS:
  void changed();

 private:
  qint16 recordUnitId_ = 0;
};

}  // namespace strovane
