#include "app/diagnostic_view.h"

#include <QLabel>

namespace strovane {

DiagnosticView::DiagnosticView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
  label_->setObjectName(QStringLiteral("Label2"));
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label is placed by hand, not by a layout: its text changes never reach the window's layout.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(label_->fontMetrics().lineSpacing() * Lines + 2 * label_->margin());
}

QSize DiagnosticView::sizeHint() const { return {0, height()}; }
QSize DiagnosticView::minimumSizeHint() const { return {0, height()}; }

void DiagnosticView::resizeEvent(QResizeEvent*) { label_->setGeometry(rect()); }

}  // namespace strovane

#include "moc_diagnostic_view.cpp"
