#pragma once

#include <QString>

namespace strovane {

// The steps of a run, in order; where a run stopped.
enum class RunStep { Start, Identity, Versions, DisplayCode, UnitId, MemoryWrites, RecordOutput, Complete };

// A step by its lower-case name, as the record store keeps it with each result and the JSON outputs name it:
// "start", "identity", "versions", "display_code", "unit_id", "memory_writes", "record_output", "complete".
QString runStepName(RunStep step);

}  // namespace strovane
