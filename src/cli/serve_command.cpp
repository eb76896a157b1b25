/*
 * Serves the line page: a single-shot timer drives reads of the store's line figures, each answer
 * rebuilds a compact JSON snapshot that the server hands to every page request, and the next read
 * is scheduled only after that answer, so reads never overlap. Other page requests go to
 * LinePageReads, made in start along with the server. interrupt stops the timer and drops the
 * server and the reads before ending.
 */
#include "cli/serve_command.h"

#include "cli/line_page_reads.h"
#include "platform/timer.h"
#include "session/unit_session.h"
#include "web/line_server.h"

#include <QDateTime>
#include <QJsonDocument>

namespace strovane::cli {

ServeCommand::ServeCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), readTimer_(session.platform.timers.createSingleShot(ReadEvery)) {
  connect(readTimer_.get(), &Timer::timeout, this, &ServeCommand::read);
  // A snapshot is made at once so the server has a page to give before the first read answers,
  // with "heard" false.
  makeSnapshot();
}

ServeCommand::~ServeCommand() = default;

void ServeCommand::start() {
  if (!session.store) {
    finish(ExitCode::StoreUnreachable, QStringLiteral("No record store is set up: the line page shows the store the "
                                                      "benches share (see \"Several benches\")."));
    return;
  }
  // today is passed as a function so each read uses the current day in the invocation's time zone.
  reads_ = std::make_unique<LinePageReads>(*session.store, session.platform.clock, [this] { return today(); },
                                           invocation.timeZone);
  server_ = std::make_unique<LineServer>(
      LineServer::Sources{[this] { return snapshot(); },
                          [this](const QString& batch) { return reads_->batch(batch); },
                          [this](const QString& batch, const QString& bench, const QString& result) {
                            return reads_->results(batch, bench, result);
                          },
                          [this](int page) { return reads_->batchList(page); },
                          [this](const QString& batch) { return reads_->exportOf(batch); }},
      invocation.hostNames);
  QString problem;
  // A failed listen ends as a port error, naming the address as given.
  if (!server_->listen(invocation.listenAddress, invocation.listenPort, &problem)) {
    finish(ExitCode::PortOrFile, QStringLiteral("Cannot listen on ") + invocation.listen + QStringLiteral(": ") + problem);
    return;
  }
  // lineRead is connected before the first read so its answer is handled.
  connect(session.store.get(), &RecordStore::lineRead, this, &ServeCommand::onLineRead);
  out.say(QStringLiteral("The line page: http://") + invocation.listen + QStringLiteral("/ (Ctrl-C stops it)."));
  read();
}

LineDay ServeCommand::today() const {
  return LineDay::of(session.platform.clock.localNow().toMSecsSinceEpoch(), invocation.timeZone);
}

void ServeCommand::read() { session.store->readLine(today()); }

void ServeCommand::onLineRead(const QJsonObject& line, const QString& problem) {
  // On failure line_ keeps the last figures; only the first failure of a run is timestamped and
  // said, and a success clears it so a later failure is said again.
  if (problem.isEmpty()) {
    line_ = line;
    unreachableSinceMs_.reset();
  } else if (!unreachableSinceMs_) {
    unreachableSinceMs_ = session.platform.clock.localNow().toMSecsSinceEpoch();
    out.say(QStringLiteral("The record store does not answer: ") + problem);
  }
  makeSnapshot();
  // LinePageReads gets only figures that were actually read.
  if (problem.isEmpty())
    reads_->lineRead(line_);
  // Restarting the single-shot timer after each answer starts the next read one ReadEvery after
  // this answer, not on a fixed beat.
  readTimer_->start();
}

// What the page reads: the store's state (never its address or credentials) and the last figures read.
void ServeCommand::makeSnapshot() {
  // Until the store's first answer, there is nothing to say of it: a server just (re)started says so, not that the
  // store is reachable.
  const bool heard = !line_.isEmpty() || unreachableSinceMs_.has_value();
  // reachable stays false until the store has been heard, so a fresh server claims neither state.
  QJsonObject store{{QStringLiteral("heard"), heard}, {QStringLiteral("reachable"), heard && !unreachableSinceMs_.has_value()}};
  if (unreachableSinceMs_)
    store.insert(QStringLiteral("unreachableSinceMs"), *unreachableSinceMs_);
  const QJsonObject page{{QStringLiteral("store"), store},
                         {QStringLiteral("line"), line_.isEmpty() ? QJsonValue() : QJsonValue(line_)},
                         {QStringLiteral("version"), QString(QStringLiteral(STROVANE_VERSION "-") +
                                                                 QString::fromLatin1(LineServer::pageVersion()))}};
  // The page is serialized once per read rather than once per request.
  snapshot_ = QJsonDocument(page).toJson(QJsonDocument::Compact);
}

void ServeCommand::interrupt() {
  // The timer is stopped first so no read starts once the server and reads are gone.
  readTimer_->stop();
  server_.reset();
  reads_.reset();
  finish(ExitCode::Interrupted, QStringLiteral("The line page has stopped."));
}

}  // namespace strovane::cli

#include "moc_serve_command.cpp"
