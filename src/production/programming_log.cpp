#include "production/programming_log.h"

#include <utility>

namespace strovane {

namespace {
const QByteArray LineStart = QByteArrayLiteral("\r\n\r\n");
}

std::optional<QString> ProgrammingLog::open() {
  // A held line is still tried against the file now: a log that cannot be written stops the run before it starts.
  const std::optional<QString> problem = file_.append(lines_ == Lines::Whole ? QByteArray() : LineStart);
  open_ = !problem;
  held_ = open_ && lines_ == Lines::Whole ? LineStart : QByteArray();
  return problem;
}

std::optional<QString> ProgrammingLog::piece(const QString& text) {
  if (!open_)
    return std::nullopt;
  if (lines_ == Lines::Whole) {
    held_ += text.toLatin1();
    return std::nullopt;
  }
  return file_.append(text.toLatin1());
}

std::optional<QString> ProgrammingLog::close() {
  if (!std::exchange(open_, false) || held_.isEmpty())
    return std::nullopt;
  return file_.append(std::exchange(held_, {}));
}

}  // namespace strovane
