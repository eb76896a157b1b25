/*
 * Turns a slot's state into what its tile shows, with no state of its own. Each phase picks a
 * headline, a detail line, a background and a text colour that contrasts with it. A record is
 * named "Record N", with its instance in brackets when it has one. A running slot's detail names
 * its current step out of seven, through runStepCaption. SlotTile::render calls slotCaption each
 * time it repaints a tile.
 */
#include "app/slot_captions.h"

namespace strovane {

namespace {
constexpr colour::Value PassGreen = 0x2E8B1E;  // dark enough for white text at a distance
constexpr colour::Value FailRed = 0x1E1EC8;
constexpr colour::Value RefusedAmber = 0x0090E0;
constexpr colour::Value WorkingBlue = 0xA05A14;
constexpr colour::Value IdleGrey = 0xE8E8E8;

// With record 12 and an empty instance this gives just "Record 12", with no brackets.
QString recordName(const SlotState& state) {
  return QStringLiteral("Record ") + QString::number(state.record) +
         (state.instance.isEmpty() ? QString() : QStringLiteral(" (") + state.instance + QLatin1Char(')'));
}
}  // namespace

QString runStepCaption(RunStep step) {
  switch (step) {
    case RunStep::Start:
      return QStringLiteral("starting");
    case RunStep::Identity:
      return QStringLiteral("identity, step 1 of 7");
    case RunStep::Versions:
      return QStringLiteral("firmware versions, step 2 of 7");
    case RunStep::DisplayCode:
      return QStringLiteral("display code, step 3 of 7");
    case RunStep::LeaveToWrite:
      return QStringLiteral("asking the store, step 4 of 7");
    case RunStep::UnitId:
      return QStringLiteral("unit ID, step 5 of 7");
    case RunStep::MemoryWrites:
      return QStringLiteral("memory writes, step 6 of 7");
    case RunStep::RecordOutput:
      return QStringLiteral("record output, step 7 of 7");
    case RunStep::Complete:
      return QStringLiteral("complete");
  }
  // Reached only for a value that matches none of the cases; the caption is then empty.
  return {};
}

SlotCaption slotCaption(const SlotState& state) {
  // Empty while the relay's serial is unknown, so captions built from it then start bare, e.g. a
  // refused unit's detail begins ": " and then gives the reason.
  const QString unit = state.relaySerial.isEmpty() ? QString() : QStringLiteral("Unit ") + state.relaySerial;
  switch (state.phase) {
    case SlotState::Phase::Stopped:
      return {QStringLiteral("Stopped"), QStringLiteral("Start the slot to program units on this port."), IdleGrey,
              colour::Black};
    case SlotState::Phase::NoPort:
      return {QStringLiteral("No port"), state.text, RefusedAmber, colour::Black};
    case SlotState::Phase::Waiting:
      return {QStringLiteral("Waiting"), QStringLiteral("Plug in a unit."), IdleGrey, colour::Black};
    case SlotState::Phase::Claiming:
      return {unit, QStringLiteral("Asking the record store for its record"), WorkingBlue, colour::White};
    case SlotState::Phase::Running:
      // Until the store has handed out a record (record 0 or less), the headline names the unit
      // instead.
      return {state.record > 0 ? recordName(state) : unit,
              QStringLiteral("Programming: ") + runStepCaption(state.step), WorkingBlue, colour::White};
    case SlotState::Phase::Passed:
      return {QStringLiteral("PASS ") + recordName(state), unit + QStringLiteral("  ") + state.text, PassGreen,
              colour::White};
    case SlotState::Phase::Failed:
      // The record's name prefixes the reason only when a record was given, e.g. "Record 5: " and
      // then the reason; otherwise the detail is the reason alone.
      return {QStringLiteral("FAIL"), (state.record > 0 ? recordName(state) + QStringLiteral(": ") : QString()) + state.text,
              FailRed, colour::White};
    case SlotState::Phase::Refused:
      return {QStringLiteral("NOT RUN"), unit + QStringLiteral(": ") + state.text, RefusedAmber, colour::Black};
    case SlotState::Phase::Unplugged:
      return {QStringLiteral("UNPLUGGED"),
              unit + QStringLiteral(" holds part of ") + recordName(state) +
                  QStringLiteral(": plug it in again, on any slot, to complete it."),
              RefusedAmber, colour::Black};
  }
  // Reached only for a phase that matches none of the cases: an empty headline and detail on a
  // white tile with black text.
  return {};
}

}  // namespace strovane
