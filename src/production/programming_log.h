#pragma once

#include "production/append_file.h"

#include <QString>

#include <optional>

namespace strovane {

// "Strovanelog.txt": one line for every Program Unit run, built of pieces as the run goes (the date and the record,
// then a piece for each step), ended with "OK" or the failing step's text. Each piece goes to the disk when it is
// written, so a crash or a power cut loses at most the piece being written.
class ProgrammingLog {
 public:
  static inline const QString FileName = QStringLiteral("Strovanelog.txt");

  // In the working folder unless another path is given.
  explicit ProgrammingLog(QString path = FileName) : file_(std::move(path)) {}

  // Starts a run's line after two line ends; the problem in words when the file cannot be written, and then the
  // log stays closed.
  std::optional<QString> open();
  // While open: a piece of the line; the caller ends it with CR LF.
  std::optional<QString> piece(const QString& text);
  void close() { open_ = false; }

 private:
  AppendFile file_;
  bool open_ = false;
};

}  // namespace strovane
