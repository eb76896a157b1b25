#include "production/record_editor.h"

namespace strovane {

void RecordEditor::unitIdSet(quint8 id) {
  recordUnitId_ = id;
  Q_EMIT changed();
}

}  // namespace strovane
