#pragma once

#include "session/station_slot.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace strovane {

class RecordEditor;
class RecordStore;
class SerialPort;

// The answer to a scan: the record goes to the next unit on a slot, or why not.
struct ScanAnswer {
  bool accepted = false;
  int slot = -1;   // accepted: the slot whose next unit gets it
  int record = 0;  // the record the scan named, when it named one
  QString instance;
  QString text;    // refused: why, in words the operator reads from a distance
};

// The batch as a station shows it above its slots.
struct StationProgress {
  int records = 0;
  int programmed = 0;  // as the store knows it, on every bench
  int passedHere = 0;  // runs this station completed, and failed, since it started
  int failedHere = 0;
};

// A station: a slot for each of several serial ports, in one process, on one event loop and one connection to the
// record store. Each slot waits for a unit; when one comes, the station chooses what it runs:
//  - a unit that holds part of a record (its run stopped after the unit heard its identity) gets that record again,
//    on whichever slot it comes back (the store gives it to that unit and no other);
//  - a unit that holds a programmed record is not run again unless the operator asks for a rework;
//  - a record named by a scan goes to the next unit on the slot it was given to;
//  - otherwise the first record of the file that the store has free, of the unit's type.
// A unit that fails its look (its firmware, its unit ID) or whose type no record has is refused before anything is
// claimed. The runs write one programming log and one record output file, each line whole.
class Station : public QObject {
  Q_OBJECT
 public:
  using PortFactory = std::function<std::unique_ptr<SerialPort>()>;

  Station(const RecordEditor& records, RecordStore* store, const SlotParts& parts, PortFactory newPort,
          QString defaultSlaveKey, QObject* parent = nullptr);
  ~Station() override;

  // One slot for each port, each stopped, in place of those there were (none may be busy). The records are those
  // the editor holds when the slots start.
  void setPorts(const QStringList& devicePaths);
  void start(int slot);
  void startAll();
  // A slot waits for no more units; a run under way on it ends first (the identity rules kept).
  void stop(int slot);
  // Every slot stops; allStopped() follows once the last has.
  void stopAll();
  bool anyBusy() const;

  // A scan: a record's Instance, or its number in the file. `slot`: the slot chosen, or none (the only one waiting).
  ScanAnswer scan(const QString& text, std::optional<int> slot = std::nullopt);
  // The unit on `slot` was refused as holding a programmed record: it is programmed with that record again.
  bool rework(int slot);

  int slotCount() const { return int(slots_.size()); }
  const StationSlot& slot(int index) const { return *slots_.at(std::size_t(index)); }
  StationProgress progress() const;
  RecordStore* store() const { return store_; }

 Q_SIGNALS:
  void slotChanged(int slot);
  void slotLine(int slot, const QString& line);
  void slotEnded(int slot, const strovane::ClaimedRunEnd& end);
  void progressChanged();
  void allStopped();

 private:
  void loadChecks();
  void onArrived(int slot, const UnitLook& look);
  void onEnded(int slot, const ClaimedRunEnd& end);
  void onSlotStopped();
  // What each slot shows, to the store for the line page.
  void showSlots();
  // The record a scan names: its index, or why none.
  std::optional<int> recordNamed(const QString& text, QString* why) const;
  QString recordName(int number) const;

  const RecordEditor& records_;
  RecordStore* store_;
  SlotParts parts_;
  PortFactory newPort_;
  QString defaultSlaveKey_;
  std::vector<std::unique_ptr<StationSlot>> slots_;
  QList<RunRequest> requests_;  // every record of the file, checked, by index
  QHash<int, int> scanned_;     // slot -> record index its next unit gets
  QHash<QString, int> programmedHere_;  // relay serial -> record number this station programmed into it
  int passedHere_ = 0;
  int failedHere_ = 0;
  bool stoppingAll_ = false;
  bool flushingForStop_ = false;  // every slot stopped: allStopped() once the store has them
};

}  // namespace strovane
