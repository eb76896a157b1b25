#include "app/settings_panel.h"

#include "app/elided_label.h"
#include "app/paint.h"
#include "platform/timer.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

using namespace std::chrono_literals;

namespace strovane {
namespace {
constexpr auto FocusSettle = 1ms;
// Columns: name, value, note; proportions of the designed widths.
constexpr int NameColumn = 0, ValueColumn = 1, NoteColumn = 2;
constexpr int NameStretch = 2295, ValueStretch = 2655, NoteStretch = 1575;
}  // namespace

SettingsPanel::SettingsPanel(const QList<SettingsRow>& rows, TimerFactory& timers, QWidget* parent)
    : FrameBox(QStringLiteral("Settings"), parent), deselectTimer_(timers.create(FocusSettle)) {
  setObjectName(QStringLiteral("Frame7"));
  grid_ = new QGridLayout(this);
  grid_->setHorizontalSpacing(0);
  grid_->setVerticalSpacing(0);
  grid_->setColumnStretch(NameColumn, NameStretch);
  grid_->setColumnStretch(ValueColumn, ValueStretch);
  grid_->setColumnStretch(NoteColumn, NoteStretch);

  for (int i = 0; i < SettingsRowsShown; ++i) {
    const SettingsRow& row = rows.value(i);
    const colour::Value background = (i % 2 == 1) ? colour::White : colour::ButtonFace;

    auto* name = new QLabel(row.name, this);
    name->setObjectName(QStringLiteral("Label1_%1").arg(i));
    auto* value = new QLineEdit(row.defaultValue, this);
    value->setObjectName(QStringLiteral("Text2_%1").arg(i));
    value->setFrame(false);
    value->setCursorPosition(0);
    value->installEventFilter(this);
    auto* note = new ElidedLabel(row.note, this);
    note->setObjectName(QStringLiteral("Notes_%1").arg(i));
    paintText(note, colour::Blue);
    // A note wider than its column ends in "..." where the space ends; the whole text is in the tooltip.
    note->setToolTip(row.note);

    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(value), static_cast<QWidget*>(note)}) {
      paintBackground(w, background);
      w->setContentsMargins(2, 0, 2, 0);
    }
    name->setMinimumWidth(name->sizeHint().width());
    grid_->addWidget(name, i, NameColumn);
    grid_->addWidget(note, i, NoteColumn);
    names_.append(name);
    values_.append(value);
    notes_.append(note);
    placements_.append(NormalPlacement);
    place(i, NormalPlacement);
  }
  grid_->setRowStretch(SettingsRowsShown, 1);
  connect(deselectTimer_.get(), &Timer::timeout, this, &SettingsPanel::deselectWidened);
}

SettingsPanel::~SettingsPanel() = default;

SettingsPanel::Placement SettingsPanel::placement(int row) const { return placements_.value(row); }

void SettingsPanel::place(int row, Placement placement) {
  QLineEdit* box = values_[row];
  placements_[row] = placement;
  grid_->removeWidget(box);
  if (placement == WidenedPlacement) {
    // Covers the name column from its left edge.
    grid_->addWidget(box, row, NameColumn, 1, 2);
    box->raise();
  } else {
    grid_->addWidget(box, row, ValueColumn);
  }
}

bool SettingsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    const int row = int(values_.indexOf(qobject_cast<QLineEdit*>(watched)));
    if (row >= 0) {
      if (event->type() == QEvent::FocusIn)
        valueGotFocus(row);
      else
        valueLostFocus(row);
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

void SettingsPanel::valueGotFocus(int row) {
  if (row != WideningRow || placements_[row] == WidenedPlacement)
    return;
  QLineEdit* box = values_[row];
  place(row, WidenedPlacement);
  box->setCursorPosition(qMin(box->cursorPosition() + CaretStep, int(box->text().size())));
  // Focus by Tab selects the whole text after this handler; the tick takes that selection away again.
  deselectTimer_->start();
}

void SettingsPanel::deselectWidened() {
  values_[WideningRow]->deselect();
  deselectTimer_->stop();
}

void SettingsPanel::valueLostFocus(int row) {
  if (row != WideningRow || !values_[row]->isVisible() || placements_[row] != WidenedPlacement)
    return;
  place(row, placements_[0]);
}

}  // namespace strovane

#include "moc_settings_panel.cpp"
