/*
 * Keeps one StationSlot per device path, a checked RunRequest for each row of the editor's table,
 * a map from slot to the record a scan reserved for it, and the station's own pass, fail and
 * programmed tallies. setPorts builds the slots and routes their signals through lambdas that
 * carry the slot's index. When a slot reports a unit, onArrived chooses a bound record, a refusal,
 * the scanned record or the file's records of the unit's type. stopAll waits until every slot is
 * Stopped, then (with a store) flushes the slots' display and emits allStopped only once the store
 * reports slotsFlushed.
 */
#include "session/station.h"

#include "platform/serial_port.h"
#include "production/human_serial.h"
#include "production/record_check.h"
#include "production/record_editor.h"
#include "production/record_fields.h"
#include "store/record_store.h"

#include <QDateTime>

namespace strovane {

Station::Station(const RecordEditor& records, RecordStore* store, const SlotParts& parts, PortFactory newPort,
                 QString defaultSlaveKey, QObject* parent)
    : QObject(parent),
      records_(records),
      store_(store),
      parts_(parts),
      newPort_(std::move(newPort)),
      defaultSlaveKey_(std::move(defaultSlaveKey)) {
  // parts_ is the station's own copy, so the store and log mode set here reach every slot that
  // setPorts later builds from it.
  parts_.store = store;
  // Several runs share the programming log: each run's line goes to it whole.
  parts_.files.logLines = ProgrammingLog::Lines::Whole;
  // Without a store, progressChanged comes only from onEnded, and onSlotStopped emits allStopped
  // itself.
  if (store_) {
    connect(store_, &RecordStore::changed, this, &Station::progressChanged);
    connect(store_, &RecordStore::slotsFlushed, this, [this] {
      // std::exchange clears the flag as it reads it, so each stopAll gives one allStopped, and a
      // flush the station did not ask for emits nothing.
      if (std::exchange(flushingForStop_, false))
        Q_EMIT allStopped();
    });
  }
}

Station::~Station() = default;

void Station::setPorts(const QStringList& devicePaths) {
  Q_ASSERT(!anyBusy());
  // scanned_ is keyed by slot index, so it is cleared with the old slots; otherwise a scan would
  // carry over to whichever new slot took that index.
  slots_.clear();
  scanned_.clear();
  for (const QString& path : devicePaths) {
    // The index is captured by value and slots_ keeps its order until the next setPorts, so three
    // paths give slots 0, 1 and 2 and signals stay tied to them.
    const int index = int(slots_.size());
    auto slot = std::make_unique<StationSlot>(path, newPort_(), parts_);
    connect(slot.get(), &StationSlot::changed, this, [this, index] {
      showSlots();
      Q_EMIT slotChanged(index);
    });
    connect(slot.get(), &StationSlot::lineShown, this, [this, index](const QString& line) { Q_EMIT slotLine(index, line); });
    connect(slot.get(), &StationSlot::arrived, this, [this, index](const UnitLook& look) { onArrived(index, look); });
    connect(slot.get(), &StationSlot::ended, this, [this, index](const ClaimedRunEnd& end) { onEnded(index, end); });
    connect(slot.get(), &StationSlot::stopped, this, &Station::onSlotStopped);
    slots_.push_back(std::move(slot));
  }
  showSlots();
}

void Station::showSlots() {
  if (!store_)
    return;
  // One entry per slot, in slot order; the step name is filled in only while the slot is Running.
  QList<BenchSlot> shown;
  for (const auto& slot : slots_) {
    const SlotState& state = slot->state();
    shown.append({state.port, slotPhaseName(state.phase), store_->batch(), state.record, state.instance,
                  state.relaySerial,
                  state.phase == SlotState::Phase::Running ? runStepName(state.step) : QString(), state.text});
  }
  store_->showSlots(shown);
}

void Station::loadChecks() {
  const RecordTable& table = records_.table();
  requests_.clear();
  // requests_ index equals the table row, and the record number is row + 1: row 0 is record 1.
  for (qsizetype row = 0; row < table.size(); ++row)
    requests_.append({production::checkRecord(table.record(row), defaultSlaveKey_), int(row) + 1, {}});
}

void Station::start(int slot) {
  // Checks are rebuilt when the table changed size, or when no slot is busy or stopping; while a
  // run is under way the requests it was given are kept unless the row count changed.
  if (requests_.size() != records_.table().size() || !anyBusy())
    loadChecks();
  // Starting any slot cancels a pending stopAll, so onSlotStopped will not report all stopped on
  // its account.
  stoppingAll_ = false;
  slots_.at(std::size_t(slot))->start();
}

void Station::startAll() {
  for (int i = 0; i < slotCount(); ++i)
    start(i);
}

void Station::stop(int slot) {
  // A stopped slot gives up the record its scan reserved.
  scanned_.remove(slot);
  slots_.at(std::size_t(slot))->stop();
}

void Station::stopAll() {
  stoppingAll_ = true;
  scanned_.clear();
  for (const auto& slot : slots_)
    slot->stop();
  // StationSlot::stop returns at once for a slot already Stopped and emits no stopped(), so this
  // direct call reports allStopped when every slot was stopped already or there are none.
  onSlotStopped();
}

void Station::onSlotStopped() {
  if (!stoppingAll_)
    return;
  // Any slot not yet Stopped means waiting for its stopped() signal to call here again.
  for (const auto& slot : slots_)
    if (slot->state().phase != SlotState::Phase::Stopped)
      return;
  stoppingAll_ = false;
  if (!store_) {
    Q_EMIT allStopped();
    return;
  }
  // The line sees the slots stopped before the station says it has (within the store's bound on every call).
  showSlots();
  // The flag is set before the flush so the slotsFlushed handler from the constructor can turn the
  // flush into allStopped.
  flushingForStop_ = true;
  store_->flushSlots();
}

// A slot that is stopping counts as busy, for setPorts' precondition and for when start rebuilds
// the checks.
bool Station::anyBusy() const {
  for (const auto& slot : slots_)
    if (slot->state().busy() || slot->state().stopping)
      return true;
  return false;
}

QString Station::recordName(int number) const {
  // number is 1-based and the field is read from row number - 1: recordName(3) reads row 2.
  return QStringLiteral("Record ") + QString::number(number) + QStringLiteral(" (") +
         records_.table().field(number - 1, production::Instance) + QLatin1Char(')');
}

std::optional<int> Station::recordNamed(const QString& text, QString* why) const {
  const QString wanted = text.trimmed();
  const RecordTable& table = records_.table();
  bool isNumber = false;
  const int number = wanted.toInt(&isNumber);
  // A number in range wins over an Instance: with five records, "2" gives index 1 even if some
  // record's Instance is "2"; an out-of-range number is tried as an Instance.
  if (isNumber && number >= 1 && number <= table.size())
    return number - 1;
  QList<int> matches;
  for (qsizetype row = 0; row < table.size(); ++row)
    if (table.field(row, production::Instance) == wanted)
      matches.append(int(row));
  // Only a single match names a record; none or several set why, which must therefore point to a
  // string.
  if (matches.size() == 1)
    return matches.front();
  if (matches.isEmpty()) {
    *why = QStringLiteral("No record has the Instance or number \"") + wanted + QStringLiteral("\".");
  } else {
    QStringList numbers;
    for (int row : matches)
      numbers.append(QString::number(row + 1));
    *why = QStringLiteral("Records ") + numbers.join(QStringLiteral(", ")) + QStringLiteral(" all have the Instance \"") +
           wanted + QStringLiteral("\": scan the record's number.");
  }
  return std::nullopt;
}

// The checks run in order (the name, the record's checks, its store status, a reservation on
// another slot, the choice of slot, the slot's phase); only a scan that passes them all changes
// scanned_.
ScanAnswer Station::scan(const QString& text, std::optional<int> slot) {
  ScanAnswer answer;
  if (requests_.size() != records_.table().size())
    loadChecks();
  const std::optional<int> index = recordNamed(text, &answer.text);
  if (!index)
    return answer;
  const int number = *index + 1;
  answer.record = number;
  answer.instance = records_.table().field(*index, production::Instance);
  const QString name = recordName(number);
  if (!requests_.at(*index).record.valid()) {
    answer.text = name + QStringLiteral(" fails its checks.");
    return answer;
  }
  if (store_) {
    const StoredRecord stored = store_->record(number);
    const QDateTime now = QDateTime::currentDateTime();
    // Only a Free record goes on; every other status returns with the reason, naming the bench or
    // unit the store holds.
    switch (stored.status) {
      case StoredRecord::Status::Free:
        break;
      case StoredRecord::Status::InProgress:
        answer.text = name + QStringLiteral(" is being programmed on ") + stored.bench + QLatin1Char('.');
        return answer;
      case StoredRecord::Status::Programmed:
        answer.text = name + QStringLiteral(" is programmed: it went into unit ") + stored.relaySerial +
                      QStringLiteral(" on ") + stored.bench + QStringLiteral(" at ") + recordTime(stored.sinceMs, now) +
                      QLatin1Char('.');
        return answer;
      case StoredRecord::Status::PartlyWritten:
        answer.text = name + QStringLiteral(" is partly written into unit ") + stored.unit.relay +
                      QStringLiteral(": only that unit may complete it.");
        return answer;
      case StoredRecord::Status::Unknown:
        answer.text = name + QStringLiteral(" is in an unknown state: a person must check unit ") +
                      (stored.unit.relay.isEmpty() ? QStringLiteral("it was written into") : stored.unit.relay) +
                      QStringLiteral(" and settle it first.");
        return answer;
    }
  }
  for (auto it = scanned_.cbegin(); it != scanned_.cend(); ++it)
    if (it.value() == *index && it.key() != slot.value_or(-1)) {
      answer.text = name + QStringLiteral(" is already waiting for the next unit on ") +
                    slots_.at(std::size_t(it.key()))->devicePath() + QLatin1Char('.');
      return answer;
    }
  if (!slot) {
    // With no slot chosen, the scan goes to the only Waiting slot not already holding a scan; zero
    // or several such slots refuse it.
    QList<int> waiting;
    for (int i = 0; i < slotCount(); ++i)
      if (slots_[std::size_t(i)]->state().phase == SlotState::Phase::Waiting && !scanned_.contains(i))
        waiting.append(i);
    if (waiting.size() != 1) {
      answer.text = waiting.isEmpty() ? QStringLiteral("No slot is waiting for a unit: the scan was not taken.")
                                      : QStringLiteral("Several slots are waiting: choose the slot, then scan again.");
      return answer;
    }
    slot = waiting.front();
  }
  if (*slot < 0 || *slot >= slotCount()) {
    answer.text = QStringLiteral("There is no such slot.");
    return answer;
  }
  const SlotState::Phase phase = slots_[std::size_t(*slot)]->state().phase;
  // Waiting and result phases (Passed, Failed, Refused, Unplugged) take a scan for the next unit;
  // Stopped, NoPort or busy slots do not.
  if (phase == SlotState::Phase::Stopped || phase == SlotState::Phase::NoPort || slots_[std::size_t(*slot)]->state().busy()) {
    answer.text = slots_[std::size_t(*slot)]->devicePath() + QStringLiteral(" is not waiting for a unit.");
    return answer;
  }
  // insert replaces an earlier scan on this slot, so rescanning moves the slot to the new record.
  scanned_.insert(*slot, *index);
  answer.accepted = true;
  answer.slot = *slot;
  answer.text = name + QStringLiteral(" goes to the next unit on ") + slots_[std::size_t(*slot)]->devicePath() +
                QLatin1Char('.');
  return answer;
}

void Station::onArrived(int index, const UnitLook& look) {
  StationSlot& slot = *slots_.at(std::size_t(index));
  // A scan waits for a unit that may take a record: one that holds a record already leaves it for the next.
  const int scannedRecord = scanned_.value(index, -1);
  // A unit that holds part of a record gets that record, and only it.
  if (store_) {
    for (const StoredRecord& stored : store_->records())
      if (stored.bound() && stored.sameIdentityFile.isEmpty() && stored.unit.relay == look.relaySerial &&
          stored.number >= 1 && stored.number <= requests_.size()) {
        slot.run(requests_.at(stored.number - 1));
        return;
      }
  }
  // A unit programmed already is not run again by itself.
  int programmed = programmedHere_.value(look.relaySerial);
  if (store_ && !programmed)
    for (const StoredRecord& stored : store_->records())
      if (stored.status == StoredRecord::Status::Programmed && stored.relaySerial == look.relaySerial &&
          stored.sameIdentityFile.isEmpty()) {
        programmed = stored.number;
        break;
      }
  if (programmed) {
    // The record number is kept on the slot so rework can find it.
    slot.refuse(QStringLiteral("Programmed already: ") + recordName(programmed) +
                    QStringLiteral(". Ask for a rework to program it again."),
                programmed);
    return;
  }
  const production::ExpectedSerial expected = production::expectedHumanSerial(look.relaySerial);
  const auto ofItsType = [&](const RunRequest& request) {
    return production::modelMatchesType(expected.model, request.record.rows[production::Type].value);
  };
  // An empty model, or one with that prefix, is shown as no known model instead of its text.
  const QString wrongType = QStringLiteral("Incorrect unit type (") +
                            (expected.model.isEmpty() || expected.model.startsWith(QStringLiteral("KVBX"))
                                 ? QStringLiteral("no known model")
                                 : expected.model) +
                            QStringLiteral(")");
  if (scannedRecord >= 0) {
    // The scan is used up here, whether the unit runs or is refused for its type.
    scanned_.remove(index);
    const RunRequest& request = requests_.at(scannedRecord);
    if (!ofItsType(request)) {
      slot.refuse(wrongType + QStringLiteral(": ") + recordName(scannedRecord + 1) + QStringLiteral(" is for ") +
                  request.record.rows[production::Type].value + QLatin1Char('.'));
      return;
    }
    slot.run(request);
    return;
  }
  QList<RunRequest> choices;
  bool anyValid = false;
  // Candidates keep file order: valid records of the unit's type that no slot's scan has reserved.
  for (int i = 0; i < requests_.size(); ++i) {
    const RunRequest& request = requests_.at(i);
    if (!request.record.valid())
      continue;
    anyValid = true;
    if (!ofItsType(request) || std::find(scanned_.cbegin(), scanned_.cend(), i) != scanned_.cend())
      continue;
    choices.append(request);
  }
  if (choices.isEmpty()) {
    // The message tells apart a file where no record passes its checks from one with none left of
    // this type.
    slot.refuse(anyValid ? wrongType + QStringLiteral(": no record of the file left is of its type.")
                         : QStringLiteral("No record of the file passes its checks."));
    return;
  }
  slot.runNext(choices);
}

bool Station::rework(int index) {
  StationSlot& slot = *slots_.at(std::size_t(index));
  const int number = slot.state().programmedRecord;
  // Only a slot refused as programmed already qualifies: its programmedRecord is set by that
  // refusal and cleared on each arrival.
  if (slot.state().phase != SlotState::Phase::Refused || number < 1 || number > requests_.size())
    return false;
  slot.run(requests_.at(number - 1), true);
  return true;
}

void Station::onEnded(int slot, const ClaimedRunEnd& end) {
  if (end.kind == ClaimedRunEnd::Kind::Ran) {
    // Remembered here so a returning unit is refused even before the store shows it, or when there
    // is no store.
    if (end.run.unitProgrammed && !end.run.unit.relaySerial.isEmpty())
      programmedHere_.insert(end.run.unit.relaySerial, end.run.recordNumber);
    // Only runs that took place are counted; refusals and stops before the run count neither way.
    ++(end.run.completed ? passedHere_ : failedHere_);
    Q_EMIT progressChanged();
  }
  Q_EMIT slotEnded(slot, end);
}

StationProgress Station::progress() const {
  StationProgress progress;
  progress.records = int(records_.table().size());
  progress.passedHere = passedHere_;
  progress.failedHere = failedHere_;
  if (store_)
    for (const StoredRecord& stored : store_->records())
      progress.programmed += stored.status == StoredRecord::Status::Programmed && stored.sameIdentityFile.isEmpty();
  return progress;
}

}  // namespace strovane

#include "moc_station.cpp"
