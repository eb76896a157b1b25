/*
 * Small factories that give the window's controls their object names and a shared look. frame()
 * creates a titled box holding a vertical layout, which add() and addGap() fill afterwards.
 * reserveCaptions() and reserveWidth() fix minimum sizes so that changing texts do not move the
 * layout. progressBar() makes a hidden bar that showProgress() fills and shows.
 */
#include "app/window_parts.h"

#include "app/frame_box.h"
#include "app/twips.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace strovane::parts {
namespace {

// A frame at least as wide as designed, and as large as its contents need whatever captions they show.
class Frame final : public FrameBox {
 public:
  using FrameBox::FrameBox;
  // Example: 1815 twips at 96 logical dpi is 1815 × 96 / 1440 = 121 pixels, the floor for the
  // width; the height is left to the contents.
  QSize minimumSizeHint() const override { return FrameBox::minimumSizeHint().expandedTo({twips(DesignedFrameWidth, this), 0}); }

 private:
  static constexpr int DesignedFrameWidth = 1815;
};

}  // namespace

QString screenText(const QString& text) {
  QString t = text;
  // Only CR LF pairs change: "A\r\nB" becomes "A\nB", and a lone CR stays.
  return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QGroupBox* frame(QWidget* parent, const char* name, const QString& caption) {
  auto* f = new Frame(caption, parent);
  f->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(f);
  layout->setSpacing(4);
  return f;
}

void add(QGroupBox* frame, std::initializer_list<QWidget*> widgets) {
  // Relies on the frame having been made by frame(): its layout is the QVBoxLayout created there,
  // and static_cast does not check this.
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());
  for (QWidget* w : widgets)
    layout->addWidget(w);
}

void addGap(QGroupBox* frame) { static_cast<QVBoxLayout*>(frame->layout())->addStretch(1); }

void reserveCaptions(QPushButton* button, std::initializer_list<QString> captions) {
  const QString shown = button->text();
  QSize room;
  for (const QString& caption : captions) {
    // Each caption is set in turn so it can be measured, and the shown caption is put back
    // afterwards.
    button->setText(caption);
    room = room.expandedTo(button->sizeHint());
  }
  button->setText(shown);
  button->setMinimumSize(room);
}

void reserveWidth(QLabel* label, const QString& longest) {
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(longest) + 4);
}

QProgressBar* progressBar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  QFont small = bar->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  bar->setFont(small);
  bar->setAlignment(Qt::AlignCenter);
  bar->setTextVisible(true);
  bar->setFormat(QString());
  bar->setMaximumHeight(bar->fontMetrics().height() + 2);
  QSizePolicy keepPlace = bar->sizePolicy();
  // While hidden, the bar keeps its place, so the layout does not shift when it appears.
  keepPlace.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(keepPlace);
  bar->hide();
  return bar;
}

void showProgress(QProgressBar* bar, int sent, int total, const QString& text) {
  bar->setRange(0, total);
  bar->setValue(sent);
  bar->setFormat(text);
  bar->show();
}

}  // namespace strovane::parts
