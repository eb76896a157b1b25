#include "cli/serve_command.h"

#include "platform/timer.h"
#include "session/unit_session.h"
#include "web/line_server.h"

#include <QDateTime>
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
  server_ = std::make_unique<LineServer>(LineServer::Sources{[this] { return snapshot(); }});
  QString problem;
  if (!server_->listen(invocation.listenAddress, invocation.listenPort, &problem)) {
    finish(ExitCode::PortOrFile, QStringLiteral("Cannot listen on ") + invocation.listen + QStringLiteral(": ") + problem);
    return;
  }
  connect(session.store.get(), &RecordStore::lineRead, this, &ServeCommand::onLineRead);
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
  readTimer_->start();
}

// What the page reads: the store's state (never its address or credentials) and the last figures read.
void ServeCommand::makeSnapshot() {
  QJsonObject store{{QStringLiteral("reachable"), !unreachableSinceMs_.has_value()}};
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
