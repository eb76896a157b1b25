#pragma once

#include "cli/exit_code.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace strovane {
class ProgressEstimate;
}

namespace strovane::cli {

// Where the command line's output goes. Messages for a person go to standard error, always. Data goes to standard
// output: lines of text, or with --json one JSON object a line, the events as they happen and the result last.
// On a terminal (and not with --json), long work shows a progress bar on standard error.
class Output {
 public:
  enum class Format { Text, Json };
  // Every JSON object carries "schema": this number. It changes only when a field's meaning changes or a field
  // goes; added fields and events keep it.
  static constexpr int SchemaVersion = 1;

  Output(Format format, std::FILE* data = stdout, std::FILE* messages = stderr);

  bool json() const { return format_ == Format::Json; }

  // A message for a person.
  void say(const QString& text);
  // A line of data (text only; with --json the same facts go out as events).
  void line(const QString& text);
  // An event (with --json only): {"event": name, ...fields}.
  void event(const QString& name, QJsonObject fields = {});
  // Work under way: `done` of `total` blocks. A bar on a terminal, redrawn at most ten times a second; with --json a
  // "progress" event at each whole per cent.
  void progress(const QString& label, int done, int total, const ProgressEstimate& estimate);
  // The result, once: with --json the "result" event with every figure and text; otherwise the text for a person.
  void result(const QString& command, ExitCode code, const QString& text, QJsonObject figures = {});
  // The result's JSON object alone (with --json), where the text has been said already.
  void resultEvent(const QString& command, ExitCode code, const QString& text, QJsonObject figures = {});
  // A line of CSV data, ended CR LF (text only; with --json the same facts go out as events).
  void dataLine(const QString& csv);

 private:
  void write(std::FILE* stream, const QString& text);
  void clearBar();

  Format format_;
  std::FILE* data_;
  std::FILE* messages_;
  bool barOnTerminal_ = false;
  bool barShown_ = false;
  QElapsedTimer sinceBar_;
  int lastPercent_ = -1;
};

// The progress bar's line, fitted to `width` columns: "Relay [#######.......]  45%  27/60  2.4 kB/s, 0:03 left".
QString progressLine(const QString& label, int done, int total, const QString& estimate, int width);

}  // namespace strovane::cli
