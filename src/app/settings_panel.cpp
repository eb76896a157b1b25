#include "app/settings_panel.h"

#include "app/paint.h"
#include "platform/timer.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>

using namespace std::chrono_literals;

namespace strovane {
namespace {
constexpr auto FocusSettle = 1ms;
// Columns: name, value, note. Short of room, a value box gives way first, down to what an address needs; the notes
// keep theirs. Given room, the value boxes take what is left over.
constexpr int NameColumn = 0, ValueColumn = 1, NoteColumn = 2;
// The frame's margin either side of the rows: beside the other panels on a 1366 pixel wide screen, the columns need
// every pixel.
constexpr int SideMargin = 2;
// A value or note without a space of up to LongWord characters (an address, a number) is always shown on one line
// and whole; a longer word (the 32-digit key) breaks into groups of KeyGroup characters where the space is short.
constexpr int LongWord = 16, KeyGroup = 8;
constexpr QChar MayBreak(u'\u200B');  // zero width space: a place where a line may break

// `text` with a place to break after every KeyGroup characters of a word longer than LongWord.
QString breakable(const QString& text) {
  QString shown;
  const QStringList words = text.split(QLatin1Char(' '));
  for (qsizetype w = 0; w < words.size(); ++w) {
    if (w > 0)
      shown += QLatin1Char(' ');
    const QString& word = words[w];
    for (qsizetype i = 0; i < word.size(); i += KeyGroup) {
      if (i > 0 && word.size() > LongWord)
        shown += MayBreak;
      shown += word.mid(i, KeyGroup);
    }
  }
  return shown;
}

class NoteLabel final : public QLabel {
 public:
  NoteLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

  QSize sizeHint() const override { return textSize(QWIDGETSIZE_MAX).grownBy(contentsMargins()); }
  // As wide as the widest piece that cannot break.
  QSize minimumSizeHint() const override {
    int widest = 0;
    for (const QString& piece : breakable(text()).split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]")), Qt::SkipEmptyParts))
      widest = qMax(widest, fontMetrics().horizontalAdvance(piece));
    return QSize(widest, fontMetrics().height()).grownBy(contentsMargins());
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins margins = contentsMargins();
    return textSize(width - margins.left() - margins.right()).height() + margins.top() + margins.bottom();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextWordWrap, palette(), isEnabled(),
                          breakable(text()), foregroundRole());
  }

 private:
  QSize textSize(int width) const {
    if (text().isEmpty())
      return {0, fontMetrics().height()};
    return fontMetrics().boundingRect(QRect(0, 0, qMax(width, 1), QWIDGETSIZE_MAX), Qt::TextWordWrap, breakable(text())).size();
  }
};

// A value's box, which knows the width that shows a text whole.
class ValueBox final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  // The text, the box's own margin of 2 pixels either side of it and the cursor, its text and contents margins, and
  // the style's frame.
  int widthFor(const QString& text) const {
    constexpr int OwnMargin = 2, Cursor = 1;
    const QMargins inner = textMargins() + contentsMargins();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QSize content(fontMetrics().horizontalAdvance(text) + 2 * OwnMargin + Cursor + inner.left() + inner.right(),
                        QLineEdit::sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, this).width();
  }
};
}  // namespace

SettingsPanel::SettingsPanel(const QList<SettingsRow>& rows, TimerFactory& timers, QWidget* parent)
    : FrameBox(QStringLiteral("Settings"), parent), deselectTimer_(timers.create(FocusSettle)) {
  setObjectName(QStringLiteral("Frame7"));
  grid_ = new QGridLayout(this);
  grid_->setHorizontalSpacing(0);
  grid_->setVerticalSpacing(0);
  // Narrow side margins: beside the other panels on a 1366 pixel wide screen, the columns need every pixel.
  const QMargins margins = grid_->contentsMargins();
  grid_->setContentsMargins(SideMargin, margins.top(), SideMargin, margins.bottom());

  for (int i = 0; i < SettingsRowsShown; ++i) {
    const SettingsRow& row = rows.value(i);
    const colour::Value background = (i % 2 == 1) ? colour::White : colour::ButtonFace;

    auto* name = new QLabel(row.name, this);
    name->setObjectName(QStringLiteral("Label1_%1").arg(i));
    auto* value = new ValueBox(row.defaultValue, this);
    value->setObjectName(QStringLiteral("Text2_%1").arg(i));
    value->setFrame(false);
    value->setCursorPosition(0);
    value->installEventFilter(this);
    // As tall as its row, which a note on two lines makes taller.
    value->setSizePolicy(value->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    auto* note = new NoteLabel(row.note, this);
    note->setObjectName(QStringLiteral("Notes_%1").arg(i));
    paintText(note, colour::Blue);

    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(value), static_cast<QWidget*>(note)}) {
      paintBackground(w, background);
      w->setContentsMargins(2, 0, w == note ? 0 : 2, 0);  // the frame's margin beside the notes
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
  // However short the space, every value of up to LongWord characters stays whole; a longer one (the key) scrolls in
  // its box, and its note shows it whole.
  int least = 0;
  for (const QLineEdit* box : std::as_const(values_))
    if (box->text().size() <= LongWord)
      least = qMax(least, static_cast<const ValueBox*>(box)->widthFor(box->text()));
  for (QLineEdit* box : std::as_const(values_))
    box->setMinimumWidth(least);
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
