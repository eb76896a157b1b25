#pragma once

#include "store/store_database.h"
#include "web/kept_answers.h"
#include "web/line_server.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <optional>

namespace strovane {
class Clock;
class RecordStore;
}  // namespace strovane

namespace strovane::cli {

// What the line page asks for besides its regular figures: one batch's figures, a page of the list of every batch, a
// batch's export. Each is read from the store when first asked for, one read at a time and at most WaitingAtMost
// waiting; the answer is kept (KeptAnswers) and handed out as it is, read again in the background once it is KeepFor
// old. An export's table is made from the store's rows on a thread of the pool, never on the event loop. The open
// batches' exports are made without being asked, whenever their figures have changed, at most every ExportEvery.
class LinePageReads : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds KeepFor{2000};
  // A batch of a hundred thousand results is read whole for its export.
  static constexpr std::chrono::milliseconds ExportEvery{10000};
  static constexpr int WaitingAtMost = 16;

  // `today`: the line's day now; `zone` its time zone, in which an export writes its times.
  LinePageReads(RecordStore& store, const Clock& clock, std::function<LineDay()> today, const QTimeZone& zone,
                QObject* parent = nullptr);
  ~LinePageReads() override;

  LineServer::OnDemand batch(const QString& id);
  LineServer::OnDemand batchList(int page);
  LineServer::OnDemand results(const QString& id, const QString& bench, const QString& result);
  LineServer::OnDemand exportOf(const QString& id);
  // The regular read's figures: the open batches' exports are made again where they changed.
  void lineRead(const QJsonObject& line);

 private:
  enum class Kind { Batch, List, Export, Results };
  struct Wanted {
    Kind kind = Kind::Batch;
    QString batch;
    int page = 0;
    ResultFilter filter;  // Results'
    QByteArray figures;   // an export's: what it is made from
    int recordCount = 0;  // an export's
    QString key() const;
  };

  LineServer::OnDemand answer(KeptAnswers& kept, const Wanted& wanted, std::chrono::milliseconds keepFor);
  bool want(const Wanted& wanted);
  void next();
  void done(const Wanted& wanted, const QByteArray& body, bool missing);
  void onBatchRead(const QString& batch, const QJsonObject& line, const QString& problem);
  void onBatchListRead(int page, const QJsonObject& list, const QString& problem);
  void onLastResultsRead(const QString& batch, const ResultFilter& filter, const QJsonObject& results,
                         const QString& problem);
  void onResultsFetched(const QString& batch, const StoreDatabase::BatchResults& results, const QString& problem);
  void onTableMade();
  qint64 nowMs() const;

  RecordStore& store_;
  const Clock& clock_;
  std::function<LineDay()> today_;
  QTimeZone zone_;
  KeptAnswers reads_{{64, 32LL << 20}};
  KeptAnswers exports_{{16, 64LL << 20}};
  QList<Wanted> waiting_;
  std::optional<Wanted> reading_;
  QFutureWatcher<QByteArray> table_;
};

}  // namespace strovane::cli
