#pragma once

#include "cli/command.h"
#include "store/store_database.h"

namespace strovane::cli {

// `strovane records status FILE`, `strovane records export FILE --csv`, `strovane records resolve FILE N` and
// `strovane records target FILE`: a record file's batch as the record store has it, a person's word on an unknown
// record, and the batch's target. The file is opened as the window opens it (which registers its batch); once the store has answered, status
// prints each record's state, export the traceability table.
class RecordsStoreCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;
  void start() override;

 private:
  void onStoreAnswered();
  void printStatus();
  void printExport(const QList<TraceRow>& rows, const QString& problem);
  void resolve();
  void setTarget();
  bool answered_ = false;
};

}  // namespace strovane::cli
