#include "app/settings_panel.h"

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
    : FrameBox(QStringLiteral("Settings"), parent), TimerDemoFocus(timers.create(FocusSettle)) {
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
    auto* note = new QLabel(row.note, this);
    note->setObjectName(QStringLiteral("Notes_%1").arg(i));
    paintText(note, colour::Blue);
    // Long notes are cut at the column edge, as the value boxes are; the whole text is in the tooltip.
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    note->setToolTip(row.note);

    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(value), static_cast<QWidget*>(note)}) {
      paintBackground(w, background);
      w->setContentsMargins(2, 0, 2, 0);
    }
    name->setMinimumWidth(name->sizeHint().width());
    grid_->addWidget(name, i, NameColumn);
    grid_->addWidget(note, i, NoteColumn);
    Label1.append(name);
    Text2.append(value);
    Notes.append(note);
    placements_.append(NormalPlacement);
    place(i, NormalPlacement);
  }
  grid_->setRowStretch(SettingsRowsShown, 1);
  connect(TimerDemoFocus.get(), &Timer::timeout, this, &SettingsPanel::timerDemoFocusTick);
}

SettingsPanel::~SettingsPanel() = default;

SettingsPanel::Placement SettingsPanel::placement(int row) const { return placements_.value(row); }

void SettingsPanel::place(int row, Placement placement) {
  QLineEdit* box = Text2[row];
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
    const int index = int(Text2.indexOf(qobject_cast<QLineEdit*>(watched)));
    if (index >= 0) {
      if (event->type() == QEvent::FocusIn)
        text2GotFocus(index);
      else
        text2LostFocus(index);
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

void SettingsPanel::text2GotFocus(int index) {
  if (index != WideningRow || placements_[index].left == WidenedPlacement.left)
    return;
  QLineEdit* box = Text2[index];
  place(index, WidenedPlacement);
  box->setCursorPosition(qMin(box->cursorPosition() + CaretStep, int(box->text().size())));
  // Focus by Tab selects the whole text after this handler; the tick takes that selection away again.
  TimerDemoFocus->start();
}

void SettingsPanel::timerDemoFocusTick() {
  Text2[WideningRow]->deselect();
  TimerDemoFocus->stop();
}

void SettingsPanel::text2LostFocus(int index) {
  if (index != WideningRow || !Text2[index]->isVisible() || placements_[index].left != WidenedPlacement.left)
    return;
  place(index, placements_[0]);
}

}  // namespace strovane
