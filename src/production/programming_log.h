#pragma once

#include "production/append_file.h"

#include <QString>

#include <optional>

namespace strovane {

// "Strovanelog.txt": one line for every Program Unit run, built of pieces as the run goes (the date and the record,
// then a piece for each step), ended with "OK" or the failing step's text. Each piece goes to the disk when it is
// written, so a crash or a power cut loses at most the piece being written.
//
// Where several runs share the log at once (a station's slots), pieces of different runs would mix within a line: each
// run's line is then held until the run ends and goes to the file in one write, the same bytes.
class ProgrammingLog {
 public:
  static inline const QString FileName = QStringLiteral("Strovanelog.txt");
  enum class Lines { AsTheyGo, Whole };

  // In the working folder unless another path is given.
  explicit ProgrammingLog(QString path = FileName, Lines lines = Lines::AsTheyGo)
      : file_(std::move(path)), lines_(lines) {}

  // Starts a run's line after two line ends; the problem in words when the file cannot be written, and then the
  // log stays closed.
  std::optional<QString> open();
  // While open: a piece of the line; the caller ends it with CR LF.
  std::optional<QString> piece(const QString& text);
  // Ends the run's part: a line held goes to the file now; the problem in words when it could not.
  std::optional<QString> close();

 private:
  AppendFile file_;
  Lines lines_;
  QByteArray held_;
  bool open_ = false;
};

}  // namespace strovane
