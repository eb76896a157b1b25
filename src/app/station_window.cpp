/*
 * Shows the station: a header with the record file, the progress and the store's state, a scan
 * line, an answer line and a grid of slot tiles. apply() checks and loads a choice, rebuilds one
 * tile per slot and starts them all. Station and store signals redraw the tiles and the header,
 * and tile clicks and scans go back to the station. Closing takes two steps: the first close stops
 * every slot, and the station's allStopped signal then closes the window again.
 */
#include "app/station_window.h"

#include "app/paint.h"
#include "app/slot_tile.h"
#include "session/unit_session.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace strovane {

namespace {
constexpr int HeaderPoints = 16;
constexpr int AnswerPoints = 22;
constexpr colour::Value AnswerGood = 0x2E8B1E;
constexpr colour::Value AnswerBad = 0x1E1EC8;

// Columns by slot count: 1 or 2 slots in one row, 3 or 4 as two by two, 5 to 9 in three columns,
// more in four. Example: 6 slots make two rows of three.
int columnsFor(int slots) { return slots <= 2 ? slots : slots <= 4 ? 2 : slots <= 9 ? 3 : 4; }
}  // namespace

StationWindow::StationWindow(UnitSession& session, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      batch_(new QLabel(this)),
      progress_(new QLabel(this)),
      store_(new QLabel(this)),
      setup_(new QPushButton(QStringLiteral("Ports and records…"), this)),
      scan_(new QLineEdit(this)),
      answer_(new QLabel(this)),
      tilesLayout_(new QGridLayout) {
  setObjectName(QStringLiteral("StationWindow"));
  setWindowTitle(QStringLiteral("Strovane Station"));
  batch_->setObjectName(QStringLiteral("batchLabel"));
  progress_->setObjectName(QStringLiteral("progressLabel"));
  store_->setObjectName(QStringLiteral("storeLabel"));
  setup_->setObjectName(QStringLiteral("setupButton"));
  scan_->setObjectName(QStringLiteral("scanInput"));
  answer_->setObjectName(QStringLiteral("scanAnswer"));
  scan_->setPlaceholderText(QStringLiteral("Scan a record's Instance or number"));
  // The answer line gets the larger size; it and the file name are bold.
  for (QLabel* label : {batch_, progress_, store_, answer_}) {
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(label == answer_ ? AnswerPoints : HeaderPoints);
    font.setBold(label == answer_ || label == batch_);
    label->setFont(font);
  }
  answer_->setWordWrap(true);
  answer_->setAutoFillBackground(true);
  auto* header = new QHBoxLayout;
  header->addWidget(batch_, 1);
  header->addWidget(progress_);
  header->addWidget(store_);
  header->addWidget(setup_);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addLayout(header);
  layout->addWidget(scan_);
  layout->addWidget(answer_);
  layout->addLayout(tilesLayout_, 1);
  setCentralWidget(central);

  Station& station = session_.station;
  connect(&station, &Station::slotChanged, this, &StationWindow::renderSlot);
  connect(&station, &Station::progressChanged, this, &StationWindow::renderHeader);
  if (session_.store)
    connect(session_.store.get(), &RecordStore::changed, this, &StationWindow::renderHeader);
  // Only a stop asked for by closeEvent closes the window; slots stopped by hand leave it open.
  connect(&station, &Station::allStopped, this, [this] {
    if (!closing_)
      return;
    stoppedForClosing_ = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);  // not from inside a closeEvent
  });
  connect(setup_, &QPushButton::clicked, this, &StationWindow::openSetup);
  connect(scan_, &QLineEdit::returnPressed, this, &StationWindow::onScan);
  renderHeader();
}

StationWindow::~StationWindow() = default;

bool StationWindow::apply(const StationChoice& choice) {
  Station& station = session_.station;
  // Every check comes before the tiles are torn down, so a refused choice leaves the running slots
  // and their tiles as they were.
  if (station.anyBusy()) {
    say(QStringLiteral("A slot is programming a unit: stop the slots first."), false);
    return false;
  }
  if (!session_.store) {
    say(QStringLiteral("No record store is set up: the station takes its records from one."), false);
    return false;
  }
  if (const auto problem = session_.records.loadFile(choice.records)) {
    say(*problem, false);
    return false;
  }
  // The tiles belong to the old ports, and the chosen slot's index would point into them, so it is
  // dropped as well.
  for (SlotTile* tile : tiles_)
    delete tile;
  tiles_.clear();
  chosenSlot_.reset();
  // The ports are set before slotCount() is read, which then counts the new slots.
  station.setPorts(choice.ports);
  const int columns = columnsFor(station.slotCount());
  for (int i = 0; i < station.slotCount(); ++i) {
    auto* tile = new SlotTile(centralWidget());
    tile->setObjectName(QStringLiteral("slotTile") + QString::number(i));
    // Row by row: with 3 columns, slot 4 goes to row 1, column 1.
    tilesLayout_->addWidget(tile, i / columns, i % columns);
    tiles_.push_back(tile);
    // A stopped slot is started; a slot in any other phase is stopped.
    connect(tile, &SlotTile::startStopClicked, this, [this, i] {
      Station& s = session_.station;
      if (s.slot(i).state().phase == SlotState::Phase::Stopped)
        s.start(i);
      else
        s.stop(i);
    });
    connect(tile, &SlotTile::reworkClicked, this, [this, i] { session_.station.rework(i); });
    // Every tile is redrawn so the highlight leaves the slot chosen before.
    connect(tile, &SlotTile::chosen, this, [this, i] {
      chosenSlot_ = i;
      for (int k = 0; k < int(tiles_.size()); ++k)
        renderSlot(k);
    });
  }
  session_.startStore();
  station.startAll();
  for (int i = 0; i < station.slotCount(); ++i)
    renderSlot(i);
  renderHeader();
  // Empty text hides any answer left by an earlier refusal.
  say({}, true);
  return true;
}

void StationWindow::openSetup() {
  QStringList listed;
  // The port list is read afresh each time the dialog opens, so a device plugged in since the last
  // time shows up.
  session_.ports.rescan();
  for (const NumberedPort& port : session_.ports.entries())
    listed.append(port.devicePath);
  auto* dialog = new StationSetup(listed, StationChoice::remembered(), this);
  // The dialog deletes itself once closed, and open() returns without waiting for it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    const StationChoice choice = dialog->choice();
    // The choice is remembered even when incomplete, but applied only with at least one port and a
    // record file; apply() reports its own refusals in the answer line.
    choice.remember();
    if (choice.complete())
      apply(choice);
  });
  dialog->open();
}

void StationWindow::renderSlot(int slot) {
  // Signals for slots that have no tile, as before the first apply(), are ignored.
  if (slot < 0 || slot >= int(tiles_.size()))
    return;
  tiles_[std::size_t(slot)]->render(session_.station.slot(slot).state(), chosenSlot_ == slot);
}

void StationWindow::renderHeader() {
  const StationProgress progress = session_.station.progress();
  // Only the file name is shown: /data/batch7.csv shows as batch7.csv.
  const QString file = session_.records.loaded() ? QFileInfo(session_.records.loadedPath()).fileName() : QString();
  batch_->setText(file.isEmpty() ? QStringLiteral("No record file") : file);
  progress_->setText(QStringLiteral("Programmed %1 of %2 · here %3 passed, %4 failed")
                         .arg(progress.programmed)
                         .arg(progress.records)
                         .arg(progress.passedHere)
                         .arg(progress.failedHere));
  if (!session_.store) {
    store_->setText(QStringLiteral("No record store"));
    return;
  }
  const StoreHealth& health = session_.store->health();
  // Example: a store named X that was heard but cannot be reached shows "· Record store X: not
  // reachable, " followed by its problem text.
  store_->setText(QStringLiteral("· Record store ") + health.name +
                  (!health.heard ? QStringLiteral(": not heard yet")
                   : health.reachable ? QStringLiteral(": reachable")
                                      : QStringLiteral(": not reachable, ") + health.problem));
}

void StationWindow::onScan() {
  const QString text = scan_->text().trimmed();
  // Cleared before the scan is judged, so a refused scan still leaves an empty line for the next
  // one.
  scan_->clear();
  if (text.isEmpty())
    return;
  const ScanAnswer answer = session_.station.scan(text, chosenSlot_);
  say(answer.text, answer.accepted);
}

void StationWindow::say(const QString& text, bool good) {
  answer_->setText(text);
  // Empty text hides the line and sets its background back to white.
  answer_->setVisible(!text.isEmpty());
  QPalette palette = answer_->palette();
  palette.setColor(QPalette::Window, toQColor(text.isEmpty() ? colour::White : good ? AnswerGood : AnswerBad));
  palette.setColor(QPalette::WindowText, toQColor(colour::White));
  answer_->setPalette(palette);
}

// Closing stops every slot first: a run under way ends by the identity rules, the line page sees the slots
// stopped, then the window closes.
void StationWindow::closeEvent(QCloseEvent* event) {
  // With no slots there is nothing to stop, so the window closes at once.
  if (stoppedForClosing_ || session_.station.slotCount() == 0) {
    event->accept();
    return;
  }
  event->ignore();
  // Only the first refused close stops the slots; further close attempts while they stop are
  // refused as well, without stopping again.
  if (!std::exchange(closing_, true))
    session_.station.stopAll();
}

}  // namespace strovane

#include "moc_station_window.cpp"
