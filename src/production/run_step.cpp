/*
 * Maps each RunStep to the lower-case name stored with results and written to the JSON outputs. A
 * single switch has one case per enumerator.
 */
#include "production/run_step.h"

namespace strovane {

QString runStepName(RunStep step) {
  switch (step) {
    case RunStep::Start:
      return QStringLiteral("start");
    case RunStep::Identity:
      return QStringLiteral("identity");
    case RunStep::Versions:
      return QStringLiteral("versions");
    case RunStep::DisplayCode:
      return QStringLiteral("display_code");
    case RunStep::LeaveToWrite:
      return QStringLiteral("leave_to_write");
    case RunStep::UnitId:
      return QStringLiteral("unit_id");
    case RunStep::MemoryWrites:
      return QStringLiteral("memory_writes");
    case RunStep::RecordOutput:
      return QStringLiteral("record_output");
    case RunStep::Complete:
      return QStringLiteral("complete");
  }
  // Only a value outside the nine enumerators, such as one cast from an integer, gets here, and it
  // gets an empty name.
  return {};
}

}  // namespace strovane
