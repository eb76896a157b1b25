#pragma once

#include <QString>

namespace strovane {

// The steps of a run, in order; where a run stopped. LeaveToWrite: a run under a claim of the record store asks leave
// to write the unit's identity (nothing of the record is in the unit yet); a run without one has no such step.
enum class RunStep { Start, Identity, Versions, DisplayCode, LeaveToWrite, UnitId, MemoryWrites, RecordOutput, Complete };

// A step by its lower-case name, as the record store keeps it with each result and the JSON outputs name it:
// "start", "identity", "versions", "display_code", "leave_to_write", "unit_id", "memory_writes", "record_output",
// "complete".
QString runStepName(RunStep step);

}  // namespace strovane
