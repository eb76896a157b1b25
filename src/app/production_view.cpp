#include "app/production_view.h"

#include "app/failure_box.h"
#include "app/paint.h"
#include "app/record_list_model.h"
#include "app/record_resolver.h"
#include "app/resolve_dialog.h"
#include "app/twips.h"
#include "app/window_parts.h"
#include "production/record_fields.h"
#include "session/unit_session.h"
#include "words/store_words.h"

#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace strovane {

using namespace parts;
using production::GridColumns;
using production::GridParams;

ProductionView::ProductionView(UnitSession& session, QWidget* parent) : QWidget(parent), session_(session) {
  build();
  connectSession();
  render();
  renderLog();
}

void ProductionView::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  QFont bold = font();
  bold.setPointSize(12);
  bold.setBold(true);
  openButton_ = button(this, "cmdOpenCSV", QStringLiteral("Open CSV"));
  openButton_->setFont(bold);
  recordList_ = new RecordListView(this);
  recordList_->setObjectName(QStringLiteral("List1"));
  recordList_->setUniformItemSizes(true);  // a hundred thousand records list at once
  recordList_->setModel(new RecordListModel(session_.records, session_.store.get(), recordList_));
  recordList_->setMinimumHeight(recordList_->fontMetrics().lineSpacing() * 5);
  // The store in use and how it stands, under the list.
  storeHealth_ = label(this, "RecordStoreHealth", QString());
  storeHealth_->setWordWrap(true);
  storeHealth_->setVisible(session_.store != nullptr);
  if (session_.store) {
    // An unknown record is settled from its entry's menu: the operator checked the unit and marks it.
    resolver_ = new RecordResolver(*session_.store, session_.records, this);
    recordList_->setContextMenuPolicy(Qt::CustomContextMenu);
    recordMenu_ = new QMenu(this);
    recordMenu_->setObjectName(QStringLiteral("RecordMenu"));
    markProgrammed_ = recordMenu_->addAction(QStringLiteral("Mark programmed…"));
    markProgrammed_->setObjectName(QStringLiteral("MarkProgrammed"));
    markFree_ = recordMenu_->addAction(QStringLiteral("Mark free…"));
    markFree_->setObjectName(QStringLiteral("MarkFree"));
  }

  recordGrid_ = new QTreeWidget(this);
  recordGrid_->setObjectName(QStringLiteral("ListView1"));
  recordGrid_->setRootIsDecorated(false);
  recordGrid_->setHeaderLabels(GridColumns);
  for (const QString& param : GridParams)
    recordGrid_->addTopLevelItem(new QTreeWidgetItem(QStringList{param, QString(), QString()}));
  int paramWidth = twips(800, this);
  for (const QString& param : GridParams)
    paramWidth = qMax(paramWidth, recordGrid_->fontMetrics().horizontalAdvance(param) + 12);
  // The Value column shows a whole Chaskey key, the longest value a record holds, for the operator to check.
  const int valueWidth = recordGrid_->fontMetrics().horizontalAdvance(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")) + 12;
  recordGrid_->setColumnWidth(0, paramWidth);
  recordGrid_->setColumnWidth(1, valueWidth);
  const int statusWidth = recordGrid_->fontMetrics().horizontalAdvance(QStringLiteral("Use 0-9 and A-F")) + 12;
  recordGrid_->setMinimumWidth(paramWidth + valueWidth + statusWidth + 2 * recordGrid_->frameWidth());
  recordGrid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int rowHeight = qMax(recordGrid_->sizeHintForRow(0), recordGrid_->fontMetrics().height() + 2);
  recordGrid_->setMinimumHeight(rowHeight * int(GridParams.size()) + recordGrid_->header()->sizeHint().height() +
                                2 * recordGrid_->frameWidth() + 4);

  programButton_ = button(this, "cmdProgram", QStringLiteral("Program Unit"));
  programButton_->setFont(bold);
  log_ = label(this, "lblLog", QString());
  log_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  log_->setWordWrap(true);
  log_->setFrameShape(QFrame::StyledPanel);
  log_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 8);

  layout->addWidget(openButton_);
  layout->addWidget(recordList_, 1);
  layout->addWidget(storeHealth_);
  layout->addWidget(recordGrid_);
  layout->addWidget(programButton_);
  layout->addWidget(log_, 2);
}

void ProductionView::connectSession() {
  RecordEditor& records = session_.records;
  connect(openButton_, &QPushButton::clicked, this, &ProductionView::openRecordFile);
  connect(recordList_->selectionModel(), &QItemSelectionModel::currentRowChanged, &records,
          [&records](const QModelIndex& current) { records.chooseRecord(current.row()); });
  connect(programButton_, &QPushButton::clicked, this, [this] { session_.programUnit(); });
  connect(&session_.claimedRun, &ClaimedRun::busyChanged, this, &ProductionView::render);
  connect(&session_.claimedRun, &ClaimedRun::busyChanged, this, [this](bool busy) {
    if (busy && !std::exchange(resultNote_, QString()).isEmpty() && session_.store)
      renderStore();
  });
  connect(&session_.claimedRun, &ClaimedRun::ended, this, &ProductionView::runEnded);
  if (session_.store) {
    connect(session_.store.get(), &RecordStore::changed, this, &ProductionView::renderStore);
    // A result of this bench's journal kept as a conflict when it reached the store: said under the list.
    connect(session_.store.get(), &RecordStore::lateConflict, this, [this](const RunRecord& record, WriteOutcome outcome) {
      resultNote_ = lateConflictText(record, outcome, QDateTime::currentDateTime());
      renderStore();
      session_.platform.dialogs.beep();
    });
    connect(recordList_, &QWidget::customContextMenuRequested, this, &ProductionView::recordMenuRequested);
    connect(markProgrammed_, &QAction::triggered, this, [this] { askReason(true); });
    connect(markFree_, &QAction::triggered, this, [this] { askReason(false); });
    connect(resolver_, &RecordResolver::outcomeChanged, this, [this] {
      renderStore();
      if (resolver_->outcomeFailed())
        session_.platform.dialogs.beep();
    });
    renderStore();
  }
  connect(&records, &RecordEditor::changed, this, &ProductionView::render);
  connect(&session_.programRun, &ProgramUnitRun::changed, this, &ProductionView::renderLog);
  connect(&session_.programRun, &ProgramUnitRun::busyChanged, this, &ProductionView::render);
  connect(&session_.line, &LineOwner::holderChanged, this, &ProductionView::render);
}

void ProductionView::openRecordFile() {
  Dialogs& dialogs = session_.platform.dialogs;
  const QString path = dialogs.openFileName(RecordEditor::FileFilter);
  if (path.isEmpty())
    return;
  if (const auto problem = session_.records.loadFile(path))
    dialogs.message(QStringLiteral("Record file not loaded"), *problem);
}

// How a Program Unit ended, as the store saw it: a refusal in a box; a result kept as a conflict, or waiting in the
// journal, said under the list; one written nowhere, in a box. The run's own words are on the log label already.
void ProductionView::runEnded(const ClaimedRunEnd& end) {
  if (end.kind == ClaimedRunEnd::Kind::Refused) {
    claimRefused(end.claim);
    return;
  }
  if (!end.written)
    return;
  const WriteOutcome outcome = *end.written;
  resultNote_.clear();
  if (outcome == WriteOutcome::Conflict || outcome == WriteOutcome::ConflictUnknown)
    resultNote_ = conflictText(outcome);
  if (outcome == WriteOutcome::Journaled)
    resultNote_ = journaledText(end.record.result == RunRecord::Result::Programmed, end.problem);
  if (session_.store)
    renderStore();
  if (outcome == WriteOutcome::Lost)
    showFailureLater(this, session_.platform.dialogs, QStringLiteral("Result not written"),
                     QStringLiteral("The run's result could not be written to the record store nor kept on this bench: ") +
                         end.problem);
}

void ProductionView::claimRefused(const Claim& claim) {
  const QString instance = session_.records.table().field(claim.number - 1, production::Instance);
  const QString text = refusalText(claim, instance, QDateTime::currentDateTime());
  if (claim.outcome != Claim::Outcome::Programmed) {
    showFailureLater(this, session_.platform.dialogs, QStringLiteral("Record not programmed"),
                     claim.outcome == Claim::Outcome::Unreachable ? text : text + QStringLiteral(". Nothing was sent to the unit."));
    return;
  }
  // Only an explicit confirmation programs a programmed record again: the rework of a returned unit. Asked once the
  // handler has returned, as every box of the window is.
  QMetaObject::invokeMethod(this, [this, text, number = claim.number] {
    if (session_.records.selectedIndex() + 1 != number)
      return;
    if (session_.platform.dialogs.confirm(QStringLiteral("Record programmed already"),
                                          text + QStringLiteral(".\r\n\r\nProgram it again, as the rework of a "
                                                                "returned unit?")))
      session_.programUnit(true);
  }, Qt::QueuedConnection);
}

void ProductionView::recordMenuRequested(const QPoint& pos) {
  const QModelIndex entry = recordList_->indexAt(pos);
  if (!entry.isValid() || !resolver_->resolvable(entry.row() + 1))
    return;
  menuRecord_ = entry.row() + 1;
  recordMenu_->popup(recordList_->viewport()->mapToGlobal(pos));
}

void ProductionView::askReason(bool programmed) {
  const int number = menuRecord_;
  auto* dialog = new ResolveDialog(window(), resolver_->recordName(number), session_.store->record(number), programmed);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog, number, programmed] { resolver_->mark(number, programmed, dialog->reason()); });
  dialog->open();
}

// The store and how it stands; under it, the store's answer to the last record marked here.
void ProductionView::renderStore() {
  QString text = storeHealthCaption(session_.store->health());
  if (!resultNote_.isEmpty())
    text += QLatin1Char('\n') + resultNote_;
  if (!resolver_->outcome().isEmpty())
    text += QLatin1Char('\n') + resolver_->outcome();
  storeHealth_->setText(text);
}

void ProductionView::render() {
  const RecordEditor& records = session_.records;
  const bool running = session_.claimedRun.busy();
  // Light orange marks what is still to be done: a file to open, a record to choose or mend.
  paintButton(openButton_, records.loaded() ? colour::ButtonFace : colour::LightOrange);
  paintButton(programButton_, records.ready() ? colour::ButtonFace : colour::LightOrange);
  // The record a run programs stays chosen until it ends; Program Unit acts only on a line nobody else holds.
  openButton_->setEnabled(!running);
  recordList_->setEnabled(!running);
  programButton_->setEnabled(session_.line.technicianHolds() && !running);
  if (records.selectedIndex() < 0 && recordList_->selectionModel()->hasSelection()) {
    const QSignalBlocker quiet(recordList_->selectionModel());  // a new file: no record chosen
    recordList_->selectionModel()->clear();
  } else if (records.selectedIndex() >= 0 && recordList_->currentIndex().row() != records.selectedIndex()) {
    // The session chose the record (the next free one after a complete run): the list follows, and choosing the same
    // record again changes nothing.
    const QModelIndex chosen = recordList_->model()->index(records.selectedIndex(), 0);
    recordList_->setCurrentIndex(chosen);
    recordList_->scrollTo(chosen);
  }
  const auto& rows = records.check().rows;
  const bool shown = records.gridFilled();
  for (int i = 0; i < int(rows.size()); ++i) {
    QTreeWidgetItem* item = recordGrid_->topLevelItem(i);
    item->setText(1, shown ? rows[size_t(i)].value : QString());
    item->setText(2, shown ? rows[size_t(i)].status : QString());
    const QColor text = toQColor(shown && rows[size_t(i)].failing ? colour::Red : colour::Black);
    for (int column = 0; column < recordGrid_->columnCount(); ++column)
      item->setForeground(column, text);
  }
}

void ProductionView::renderLog() {
  log_->setText(screenText(session_.programRun.logText()));
  log_->repaint();  // each step's line as it comes
}

}  // namespace strovane

#include "moc_production_view.cpp"
