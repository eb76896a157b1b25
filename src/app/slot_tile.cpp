/*
 * Builds one slot's tile and repaints it from the slot's state. render takes the caption from
 * slotCaption, puts its texts in the labels and its colours in the palette, marks the chosen slot
 * with a thicker sunken frame, and sets up the two buttons. The tile holds no slot logic: clicks
 * on Start/Stop and Rework, and mouse presses on the tile, are passed on as signals for the window
 * to act on.
 */
#include "app/slot_tile.h"

#include "app/paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace strovane {

namespace {
constexpr int HeadlinePoints = 30;  // capitals about 1 cm high on a desktop screen: read from 2 m
constexpr int DetailPoints = 14;
constexpr int TileMinimumWidth = 360;
constexpr int TileMinimumHeight = 200;
}  // namespace

SlotTile::SlotTile(QWidget* parent)
    : QFrame(parent),
      port_(new QLabel(this)),
      headline_(new QLabel(this)),
      detail_(new QLabel(this)),
      startStop_(new QPushButton(this)),
      rework_(new QPushButton(QStringLiteral("Rework"), this)) {
  port_->setObjectName(QStringLiteral("portLabel"));
  headline_->setObjectName(QStringLiteral("headlineLabel"));
  detail_->setObjectName(QStringLiteral("detailLabel"));
  startStop_->setObjectName(QStringLiteral("startStopButton"));
  rework_->setObjectName(QStringLiteral("reworkButton"));
  setFrameShape(QFrame::Box);
  setLineWidth(3);
  // Without this the frame would not fill itself with the palette's Window colour, which render
  // sets to the caption's background.
  setAutoFillBackground(true);
  setMinimumSize(TileMinimumWidth, TileMinimumHeight);
  QFont big = headline_->font();
  big.setPointSize(HeadlinePoints);
  big.setBold(true);
  headline_->setFont(big);
  QFont detailFont = detail_->font();
  detailFont.setPointSize(DetailPoints);
  detail_->setFont(detailFont);
  detail_->setWordWrap(true);
  // Text from a record or a unit is shown as it is, never as markup.
  for (QLabel* label : {port_, headline_, detail_})
    label->setTextFormat(Qt::PlainText);
  // The port label takes the row's spare width, which pushes Rework and Start/Stop to the right
  // edge; below them, the detail takes the spare height.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(port_, 1);
  buttons->addWidget(rework_);
  buttons->addWidget(startStop_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(headline_);
  layout->addWidget(detail_, 1);
  connect(startStop_, &QPushButton::clicked, this, &SlotTile::startStopClicked);
  connect(rework_, &QPushButton::clicked, this, &SlotTile::reworkClicked);
}

void SlotTile::render(const SlotState& state, bool chosen) {
  caption_ = slotCaption(state);
  port_->setText(state.port);
  headline_->setText(caption_.headline);
  detail_->setText(caption_.detail);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toQColor(caption_.background));
  palette.setColor(QPalette::WindowText, toQColor(caption_.text));
  setPalette(palette);
  // The labels get the same palette, so their text is drawn in the caption's text colour on its
  // background.
  for (QLabel* label : {port_, headline_, detail_})
    label->setPalette(palette);
  setFrameShadow(chosen ? QFrame::Sunken : QFrame::Plain);
  // The chosen tile's 6 pixel sunken frame stands out against the others' 2 pixel plain one; this
  // replaces the constructor's width of 3 from the first render on.
  setLineWidth(chosen ? 6 : 2);
  const bool stopped = state.phase == SlotState::Phase::Stopped;
  startStop_->setText(stopped ? QStringLiteral("Start") : QStringLiteral("Stop"));
  // Off while the slot is stopping, so Start/Stop cannot be pressed again until that is done.
  startStop_->setEnabled(!state.stopping);
  // Shown only for a refused unit that already holds a programmed record, i.e. programmedRecord
  // above 0.
  rework_->setVisible(state.phase == SlotState::Phase::Refused && state.programmedRecord > 0);
}

void SlotTile::mousePressEvent(QMouseEvent* event) {
  // A press that reaches the tile itself marks it as chosen; the frame then handles the event as
  // usual.
  Q_EMIT chosen();
  QFrame::mousePressEvent(event);
}

}  // namespace strovane

#include "moc_slot_tile.cpp"
