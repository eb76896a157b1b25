#include "production/programming_log.h"

namespace strovane {

std::optional<QString> ProgrammingLog::open() {
  const std::optional<QString> problem = file_.append(QByteArrayLiteral("\r\n\r\n"));
  open_ = !problem;
  return problem;
}

std::optional<QString> ProgrammingLog::piece(const QString& text) {
  if (!open_)
    return std::nullopt;
  return file_.append(text.toLatin1());
}

}  // namespace strovane
