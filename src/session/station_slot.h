#pragma once

#include "production/program_unit_run.h"
#include "serial/diagnostic_line.h"
#include "serial/line_owner.h"
#include "serial/port_selection.h"
#include "serial/serial_link.h"
#include "session/claimed_run.h"
#include "session/unit_watch.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Pause;
class PortCatalog;
class RecordStore;
class SerialPort;
class Timer;
class TimerFactory;

// Where a station's slot stands, as its tile shows it.
struct SlotState {
  enum class Phase {
    Stopped,
    NoPort,     // the port would not open (or went away); tried again every second
    Waiting,    // for a unit
    Claiming,   // a unit is there; its record is being asked of the store
    Running,    // Program Unit, step by step
    Passed,     // the unit is programmed; shown until it is unplugged
    Failed,     // the run stopped; shown until the unit is unplugged
    Refused,    // the unit was not run (its checks, its record), and why; shown until it is unplugged
    Unplugged,  // the unit went during or after a run that left part of its record in it; shown until the next unit
  };
  QString port;  // the device path
  Phase phase = Phase::Stopped;
  QString relaySerial;  // of the unit there, or the last one
  int record = 0;       // the record being or last programmed (from 1); 0: none
  QString instance;
  RunStep step = RunStep::Start;  // Running: the step under way
  QString text;  // Passed: the unit's human-readable serial number; Failed, Refused, Unplugged, NoPort: why
  // Refused because the unit holds this record already (programmed): the operator may ask for it again (rework).
  int programmedRecord = 0;
  bool stopping = false;  // asked to stop; a run under way ends first
  // Stopped: the result it showed when it stopped (passed, failed, refused, unplugged), with its text and record.
  std::optional<Phase> lastResult;

  bool busy() const { return phase == Phase::Claiming || phase == Phase::Running; }
  friend bool operator==(const SlotState&, const SlotState&) = default;
};

// The lowercase name of a phase, as the command line's JSON and the line page give it: "stopped", "no_port",
// "waiting", "claiming", "running", "passed", "failed", "refused", "unplugged".
QString slotPhaseName(SlotState::Phase phase);

// What a slot is built from besides its port: shared by every slot of a station.
struct SlotParts {
  PortCatalog& catalog;
  TimerFactory& timers;
  const Clock& clock;
  Pause& pause;
  RecordStore* store;
  ProductionFiles files;
};

// One slot of a station: one serial port with its own line, line owner and Program Unit run (with its claim), and a
// watch for the unit on it. It waits for a unit, tells the station which unit came (arrived()), runs what the station
// gives it (one record, or the first of several the store has free), keeps the result until the unit is gone, then
// waits again. A unit the station refuses is shown with the reason until it is gone.
class StationSlot : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds ReopenEvery{1000};

  StationSlot(const QString& devicePath, std::unique_ptr<SerialPort> port, const SlotParts& parts,
              QObject* parent = nullptr);
  ~StationSlot() override;

  // Opens the port and waits for a unit.
  void start();
  // Waits for no more units. A run under way ends as Ctrl-C ends one (the identity rules kept: what the unit heard
  // stays bound to it), then the slot stops; stopped() says when.
  void stop();

  // The station's answer to arrived(): claim and run this record (rework: again, into a returned unit) ...
  void run(const RunRequest& request, bool rework = false);
  // ... or the first of these that the store has free ...
  void runNext(const QList<RunRequest>& choices);
  // ... or none: the unit stays unrun, and this says why, until it is gone.
  void refuse(const QString& why, int programmedRecord = 0);

  const SlotState& state() const { return state_; }
  const QString& devicePath() const { return state_.port; }
  // The last run's outcome, when it ran.
  const std::optional<ClaimedRunEnd>& lastEnd() const { return lastEnd_; }

 Q_SIGNALS:
  void changed();
  // A unit came and passed its look (its identity and firmware): the station decides what to run.
  void arrived(const strovane::UnitLook& look);
  // A line of the run's log label is final.
  void lineShown(const QString& line);
  void ended(const strovane::ClaimedRunEnd& end);
  void stopped();

 private:
  void openPort();
  void onArrived(const UnitLook& look);
  void onGone();
  void onEnded(const ClaimedRunEnd& end);
  void onVanished();
  void afterRun();
  void set(SlotState::Phase phase, const QString& text = {});
  void finishStopping();

  std::unique_ptr<SerialPort> port_;
  DiagnosticLine diagnostics_;
  LineOwner owner_;
  SerialLink link_;
  PortSelection ports_;
  ProgramUnitRun run_;
  ClaimedRun claimedRun_;
  UnitWatch watch_;
  std::unique_ptr<Timer> reopenTimer_;
  SlotState state_;
  std::optional<ClaimedRunEnd> lastEnd_;
  bool leftPartOfRecord_ = false;  // the last run left its unit holding part of its record
};

}  // namespace strovane
