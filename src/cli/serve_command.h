#pragma once

#include "cli/command.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <memory>
#include <optional>

namespace strovane {
struct LineDay;
class LineServer;
class Timer;
}  // namespace strovane

namespace strovane::cli {

class LinePageReads;

// `strovane serve [--listen ADDR:PORT]`: the line page. The record store the benches share is read every second
// (one read at a time, each bounded as every store call is, of the open batches only), and the page's data is the
// latest read: a browser's request never waits for the store, and fifty browsers cost the store nothing more than
// one. What else the page asks for (a batch, the list of every batch, an export) is read on demand (LinePageReads). When the store does not
// answer, the page keeps the last figures and says since when; it recovers by itself.
class ServeCommand : public Command {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds ReadEvery{1000};

  explicit ServeCommand(const CommandContext& context, QObject* parent = nullptr);
  ~ServeCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void read();
  void onLineRead(const QJsonObject& line, const QString& problem);
  QByteArray snapshot() const { return snapshot_; }
  void makeSnapshot();
  LineDay today() const;

  std::unique_ptr<LineServer> server_;
  std::unique_ptr<Timer> readTimer_;
  QJsonObject line_;  // the last figures read; empty before the first
  std::optional<qint64> unreachableSinceMs_;
  QByteArray snapshot_;
  std::unique_ptr<LinePageReads> reads_;
};

}  // namespace strovane::cli
