/*
 * Builds the reason dialog: a wrapped label naming the record and unit and saying what the marking
 * means, a line edit for the reason, and OK and Cancel. OK is enabled only while the trimmed
 * reason is non-empty. reason() returns the text trimmed the same way.
 */
#include "app/resolve_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace strovane {

ResolveDialog::ResolveDialog(QWidget* parent, const QString& record, const StoredRecord& stored, bool programmed)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ResolveDialog"));
  // The dialog frees itself when it closes, so whoever opens it neither keeps nor deletes it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(programmed ? QStringLiteral("Mark record programmed") : QStringLiteral("Mark record free"));

  auto* what = new QLabel(this);
  what->setObjectName(QStringLiteral("ResolveRecord"));
  what->setWordWrap(true);
  // An empty stored unit reads "the unit"; otherwise the relay serial names it. With a bench, " on
  // " and the bench name are added.
  const QString unit = stored.unit.isEmpty() ? QStringLiteral("the unit") : QStringLiteral("unit ") + stored.unit.relay;
  const QString unitOn = stored.bench.isEmpty() ? unit : unit + QStringLiteral(" on ") + stored.bench;
  // A partly written record says where its run stopped; any other status is described as a result
  // that never arrived.
  const QString state = stored.status == StoredRecord::Status::PartlyWritten
                            ? QStringLiteral(": its run stopped at ") + stored.stoppedAt +
                                  QStringLiteral(", after the unit heard part of it.\n")
                            : QStringLiteral(": its result never arrived.\n");
  what->setText(record + state +
                (programmed ? QStringLiteral("Mark it programmed: ") + unitOn + QStringLiteral(" holds this record.")
                            : QStringLiteral("Mark it free: ") + unitOn +
                                  QStringLiteral(" does not hold this record (wiped, if it held part of it), and it may "
                                                 "be programmed again.")));
  auto* asked = new QLabel(QStringLiteral("Reason (what the check of the unit found):"), this);
  reason_ = new QLineEdit(this);
  reason_->setObjectName(QStringLiteral("ResolveReason"));
  asked->setBuddy(reason_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->setObjectName(QStringLiteral("ResolveButtons"));
  QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  // Whitespace alone leaves OK off, matching the trim in reason().
  connect(reason_, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.trimmed().isEmpty()); });
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what);
  layout->addWidget(asked);
  layout->addWidget(reason_);
  layout->addWidget(buttons_);
  // The minimum width fits about 60 'x' characters in the reason field's font.
  setMinimumWidth(reason_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 60);
}

QString ResolveDialog::reason() const { return reason_->text().trimmed(); }

}  // namespace strovane

#include "moc_resolve_dialog.cpp"
