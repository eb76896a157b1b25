#pragma once

#include "platform/progress_estimate.h"
#include "platform/timer.h"

#include <QString>

namespace strovane {

// How a transfer of blocks ended (a serial upload, an Ethernet transfer): completed, every block acknowledged; or the
// block it stopped at, and the title and text the operator is shown.
struct BlockOutcome {
  // Why it stopped, as a value: the faces decide by it; title and text are the words shown.
  enum class Stop {
    None,               // completed
    NotStarted,         // nothing was sent: the line was in use, or no bootloader had answered
    ImageRefused,       // nothing was sent: the image will not do
    NoAcknowledgement,  // a block went unacknowledged within the time allowed
    Refused,            // the processor answered a block with an error
    PortError,          // a block could not be written to the port
    Interrupted,        // stopped from outside (Stop, Ctrl-C, the window closing)
  };
  bool completed = false;
  int block = 0;        // the last block sent (from 1); when it failed, the block whose acknowledgement failed
  int totalBlocks = 0;  // 0 when the image was refused before anything was sent
  QString title;        // for a failure, the message box title ...
  QString text;         // ... and its text
  Stop stop = Stop::None;
};

// Ends a transfer of blocks the one way both kinds end: no more waiting for an acknowledgement, and the rate and
// time left kept as the whole transfer's when it completed, cleared when it did not.
inline BlockOutcome endBlocks(Timer& acknowledgementWait, ProgressEstimate& estimate, BlockOutcome::Stop stop, int block,
                              int totalBlocks, const QString& title = {}, const QString& text = {}) {
  acknowledgementWait.stop();
  const bool completed = stop == BlockOutcome::Stop::None;
  if (!completed)
    estimate.stop();
  return {completed, block, totalBlocks, title, text, stop};
}

}  // namespace strovane
