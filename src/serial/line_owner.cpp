/*
 * Keeps one holder of the serial line, starting with the technician. An upload or a run may take
 * the line only from the technician, and only the holder may give it back. Every change of holder
 * is signalled.
 */
#include "serial/line_owner.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLineOwner, "strovane.serial.owner", QtInfoMsg)

namespace strovane {

QString describe(LineUser user) {
  switch (user) {
    case LineUser::Technician:
      return QStringLiteral("the serial panels");
    case LineUser::Upload:
      return QStringLiteral("a firmware upload");
    case LineUser::Run:
      return QStringLiteral("a production run");
  }
  return {};
}

bool LineOwner::take(LineUser user) {
  // The technician never takes the line, having it by default. An upload cannot take the line from
  // a run, nor a run from an upload.
  if (user == LineUser::Technician || holder_ != LineUser::Technician) {
    qCDebug(lcLineOwner) << "line not given to" << describe(user) << "while" << describe(holder_) << "holds it";
    return false;
  }
  holder_ = user;
  Q_EMIT holderChanged(holder_);
  return true;
}

void LineOwner::giveBack(LineUser user) {
  // A call from the technician, or from anyone not holding the line, changes nothing and emits
  // nothing.
  if (user == LineUser::Technician || holder_ != user)
    return;
  holder_ = LineUser::Technician;
  Q_EMIT holderChanged(holder_);
}

}  // namespace strovane

#include "moc_line_owner.cpp"
