#pragma once

#include "app/colour.h"
#include "session/station_slot.h"

#include <QString>

namespace strovane {

// What a slot's tile shows, derived from the slot's state: a word or two in large type (read from 2 m), a line under
// it, and the tile's colours.
struct SlotCaption {
  QString headline;  // "PASS", "FAIL", "Waiting", "Record 3 (Rack A3)"
  QString detail;    // the record's name, the reason, the step
  colour::Value background = colour::White;
  colour::Value text = colour::Black;
  bool operator==(const SlotCaption&) const = default;
};

SlotCaption slotCaption(const SlotState& state);

// "Programming record 3 (Rack A3): memory writes, step 6 of 8"
QString runStepCaption(RunStep step);

}  // namespace strovane
