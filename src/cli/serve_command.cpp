#include "cli/serve_command.h"

#include "platform/timer.h"
#include "session/unit_session.h"
#include "store/trace_export.h"
#include "web/line_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace strovane::cli {

namespace {
qint64 localMidnightMs(const QDateTime& now) { return QDateTime(now.date(), QTime(0, 0)).toMSecsSinceEpoch(); }
}  // namespace

ServeCommand::ServeCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), readTimer_(session.platform.timers.createSingleShot(ReadEvery)) {
  connect(readTimer_.get(), &Timer::timeout, this, &ServeCommand::read);
  makeSnapshot();
}

ServeCommand::~ServeCommand() = default;

void ServeCommand::start() {
  if (!session.store) {
    finish(ExitCode::StoreUnreachable, QStringLiteral("No record store is set up: the line page shows the store the "
                                                      "benches share (see \"Several benches\")."));
    return;
  }
  server_ = std::make_unique<LineServer>(LineServer::Sources{
      [this] { return snapshot(); }, [this](const QString& batch) { return exportOf(batch); }},
      invocation.hostNames);
  QString problem;
  if (!server_->listen(invocation.listenAddress, invocation.listenPort, &problem)) {
    finish(ExitCode::PortOrFile, QStringLiteral("Cannot listen on ") + invocation.listen + QStringLiteral(": ") + problem);
    return;
  }
  connect(session.store.get(), &RecordStore::lineRead, this, &ServeCommand::onLineRead);
  connect(session.store.get(), &RecordStore::batchResultsFetched, this, &ServeCommand::onResultsFetched);
  out.say(QStringLiteral("The line page: http://") + invocation.listen + QStringLiteral("/ (Ctrl-C stops it)."));
  read();
}

void ServeCommand::read() { session.store->readLine(localMidnightMs(session.platform.clock.localNow())); }

void ServeCommand::onLineRead(const QJsonObject& line, const QString& problem) {
  if (problem.isEmpty()) {
    line_ = line;
    unreachableSinceMs_.reset();
  } else if (!unreachableSinceMs_) {
    unreachableSinceMs_ = session.platform.clock.localNow().toMSecsSinceEpoch();
    out.say(QStringLiteral("The record store does not answer: ") + problem);
  }
  makeSnapshot();
  exportChanged();
  readTimer_->start();
}

// The export of one batch at a time is made again, when its figures (its records' states, its newest result) have
// changed since the last was made and that is ExportEvery old.
void ServeCommand::exportChanged() {
  if (!exporting_.isEmpty() || line_.isEmpty())
    return;
  const qint64 now = session.platform.clock.localNow().toMSecsSinceEpoch();
  for (const QJsonValue& value : line_.value(QStringLiteral("batches")).toArray()) {
    const QJsonObject batch = value.toObject();
    const QString id = batch.value(QStringLiteral("batch")).toString();
    const QByteArray figures = QJsonDocument(QJsonArray{batch.value(QStringLiteral("records")),
                                                        batch.value(QStringLiteral("lastResults")).toArray().first()})
                                   .toJson(QJsonDocument::Compact);
    const auto made = exports_.constFind(id);
    if (made != exports_.constEnd() && (made->figures == figures || now - made->madeMs < ExportEvery.count()))
      continue;
    exporting_ = id;
    exportingFigures_ = figures;
    exportingRecords_ = batch.value(QStringLiteral("recordCount")).toInt();
    session.store->fetchResultsOf(id);
    return;
  }
}

void ServeCommand::onResultsFetched(const QString& batch, const QList<TraceRow>& rows, const QString& problem) {
  if (batch != exporting_)
    return;
  exporting_.clear();
  if (!problem.isEmpty())
    return;  // made again at the next read
  // The server has no record file: a record never run is listed by its number alone.
  exports_.insert(batch, {trace_export::csv(trace_export::rows(rows, exportingRecords_, [](int) { return QString(); })),
                          exportingFigures_, session.platform.clock.localNow().toMSecsSinceEpoch()});
}

std::optional<QByteArray> ServeCommand::exportOf(const QString& batch) const {
  const auto made = exports_.constFind(batch);
  return made == exports_.constEnd() ? std::nullopt : std::optional<QByteArray>(made->csv);
}

// What the page reads: the store's state (never its address or credentials) and the last figures read.
void ServeCommand::makeSnapshot() {
  // Until the store's first answer, there is nothing to say of it: a server just (re)started says so, not that the
  // store is reachable.
  const bool heard = !line_.isEmpty() || unreachableSinceMs_.has_value();
  QJsonObject store{{QStringLiteral("heard"), heard}, {QStringLiteral("reachable"), heard && !unreachableSinceMs_.has_value()}};
  if (unreachableSinceMs_)
    store.insert(QStringLiteral("unreachableSinceMs"), *unreachableSinceMs_);
  const QJsonObject page{{QStringLiteral("store"), store},
                         {QStringLiteral("line"), line_.isEmpty() ? QJsonValue() : QJsonValue(line_)}};
  snapshot_ = QJsonDocument(page).toJson(QJsonDocument::Compact);
}

void ServeCommand::interrupt() {
  readTimer_->stop();
  server_.reset();
  finish(ExitCode::Interrupted, QStringLiteral("The line page has stopped."));
}

}  // namespace strovane::cli

#include "moc_serve_command.cpp"
