#pragma once

#include "cli/command.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>

#include <memory>
#include <optional>

namespace strovane {
struct TraceRow;
class LineServer;
class Timer;
}  // namespace strovane

namespace strovane::cli {

// `strovane serve [--listen ADDR:PORT]`: the line page. The record store the benches share is read every second
// (one read at a time, each bounded as every store call is), and the page's data is the latest read: a browser's
// request never waits for the store, and fifty browsers cost the store nothing more than one. When the store does not
// answer, the page keeps the last figures and says since when; it recovers by itself.
class ServeCommand : public Command {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds ReadEvery{1000};
  // A batch's export is made again, once its figures change, at most this often: a batch of a hundred thousand
  // results is read whole for it.
  static constexpr std::chrono::milliseconds ExportEvery{10000};

  explicit ServeCommand(const CommandContext& context, QObject* parent = nullptr);
  ~ServeCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void read();
  void onLineRead(const QJsonObject& line, const QString& problem);
  QByteArray snapshot() const { return snapshot_; }
  void makeSnapshot();
  void exportChanged();
  void onResultsFetched(const QString& batch, const QList<TraceRow>& rows, const QString& problem);
  std::optional<QByteArray> exportOf(const QString& batch) const;

  // One batch's export: its table, the figures it was made from, and when.
  struct Export {
    QByteArray csv;
    QByteArray figures;
    qint64 madeMs = 0;
  };

  std::unique_ptr<LineServer> server_;
  std::unique_ptr<Timer> readTimer_;
  QJsonObject line_;  // the last figures read; empty before the first
  std::optional<qint64> unreachableSinceMs_;
  QByteArray snapshot_;
  QHash<QString, Export> exports_;  // by batch
  QString exporting_;              // the batch whose results are being read; empty: none
  QByteArray exportingFigures_;
  int exportingRecords_ = 0;
};

}  // namespace strovane::cli
