#pragma once

namespace strovane::cli {

// What the command line's exit status says. `strovane --help` and the README list them; scripts rely on them, so a
// code once given keeps its meaning.
enum class ExitCode : int {
  Done = 0,
  Failed = 1,         // none of the below (a fault of the program itself)
  BadInput = 2,       // bad usage or input: an unknown command or option, a record number out of range, a record
                      // that fails its checks, an image of the wrong kind, a malformed address
  PortOrFile = 3,     // a port that does not exist, is busy, may not be opened or went away; a file or folder missing,
                      // unreadable or unwritable
  Unit = 4,           // the unit or its Ethernet module answered wrongly, or not at all
  RecordTaken = 5,    // the record store gives the record to no one else: another bench holds it, it has been
                      // programmed (--rework programs it again), it is unknown, none is free (--next), or the claim
                      // was lost (before writing: nothing written; while writing: the result kept as a conflict)
  StoreUnreachable = 6,  // the record store cannot be reached, so no record is claimed
  Interrupted = 130,  // stopped with Ctrl-C (SIGINT)
  Terminated = 143,   // stopped with SIGTERM, as cleanly as with Ctrl-C
};

inline int value(ExitCode code) { return static_cast<int>(code); }

// The exit code as the JSON result names it: "done", "failed", "bad_input", "port_or_file", "unit", "record_taken",
// "store_unreachable", "interrupted", "terminated".
inline const char* exitKind(ExitCode code) {
  switch (code) {
    case ExitCode::Done:
      return "done";
    case ExitCode::Failed:
      return "failed";
    case ExitCode::BadInput:
      return "bad_input";
    case ExitCode::PortOrFile:
      return "port_or_file";
    case ExitCode::Unit:
      return "unit";
    case ExitCode::RecordTaken:
      return "record_taken";
    case ExitCode::StoreUnreachable:
      return "store_unreachable";
    case ExitCode::Interrupted:
      return "interrupted";
    case ExitCode::Terminated:
      return "terminated";
  }
  return "failed";
}

}  // namespace strovane::cli
