#include "store/result_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace strovane {

namespace {

constexpr int LockWaitMs = 10000;

QString resultText(RunRecord::Result result) {
  switch (result) {
    case RunRecord::Result::Programmed:
      return QStringLiteral("programmed");
    case RunRecord::Result::Failed:
      return QStringLiteral("failed");
    case RunRecord::Result::Released:
      break;
  }
  return QStringLiteral("released");
}

RunRecord::Result resultOf(const QString& text) {
  if (text == QStringLiteral("programmed"))
    return RunRecord::Result::Programmed;
  if (text == QStringLiteral("failed"))
    return RunRecord::Result::Failed;
  return RunRecord::Result::Released;
}

QByteArray lineOf(const QString& store, const RunRecord& r) {
  const QJsonObject o{{QStringLiteral("store"), store},
                      {QStringLiteral("token"), r.token},
                      {QStringLiteral("batch"), r.batch},
                      {QStringLiteral("number"), r.number},
                      {QStringLiteral("bench"), r.bench},
                      {QStringLiteral("result"), resultText(r.result)},
                      {QStringLiteral("rework"), r.rework},
                      {QStringLiteral("finishedMs"), r.finishedMs},
                      {QStringLiteral("relaySerial"), r.relaySerial},
                      {QStringLiteral("displaySerial"), r.displaySerial},
                      {QStringLiteral("humanSerial"), r.humanSerial},
                      {QStringLiteral("relayVersion"), r.relayVersion},
                      {QStringLiteral("displayVersion"), r.displayVersion},
                      {QStringLiteral("text"), r.text},
                      {QStringLiteral("logLine"), r.logLine}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

struct Entry {
  QString store;
  RunRecord record;
  QByteArray line;
};

std::optional<Entry> entryOf(const QByteArray& line) {
  const QJsonObject o = QJsonDocument::fromJson(line).object();
  if (o.isEmpty() || o.value(QStringLiteral("token")).toString().isEmpty())
    return std::nullopt;
  RunRecord r;
  r.token = o.value(QStringLiteral("token")).toString();
  r.batch = o.value(QStringLiteral("batch")).toString();
  r.number = o.value(QStringLiteral("number")).toInt();
  r.bench = o.value(QStringLiteral("bench")).toString();
  r.result = resultOf(o.value(QStringLiteral("result")).toString());
  r.rework = o.value(QStringLiteral("rework")).toBool();
  r.finishedMs = qint64(o.value(QStringLiteral("finishedMs")).toDouble());
  r.relaySerial = o.value(QStringLiteral("relaySerial")).toString();
  r.displaySerial = o.value(QStringLiteral("displaySerial")).toString();
  r.humanSerial = o.value(QStringLiteral("humanSerial")).toString();
  r.relayVersion = o.value(QStringLiteral("relayVersion")).toString();
  r.displayVersion = o.value(QStringLiteral("displayVersion")).toString();
  r.text = o.value(QStringLiteral("text")).toString();
  r.logLine = o.value(QStringLiteral("logLine")).toString();
  return Entry{o.value(QStringLiteral("store")).toString(), r, line};
}

// Every line of the journal; a line that is not a result (a half-written last line after a power cut) is kept as
// it is, untouched, for someone to look at.
QList<QByteArray> linesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  QList<QByteArray> lines;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.trimmed().isEmpty())
      lines.append(line + '\n');
  return lines;
}

}  // namespace

ResultJournal::ResultJournal(QString path) : path_(std::move(path)) {}

std::optional<QString> ResultJournal::append(const QString& store, const RunRecord& record) {
  if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
    return QStringLiteral("the journal's folder cannot be made");
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return QStringLiteral("the journal is locked by another program");
  QFile f(path_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
    return f.errorString();
  const QByteArray line = lineOf(store, record);
  if (f.write(line) != line.size() || !f.flush())
    return f.errorString();
  return std::nullopt;
}

int ResultJournal::waiting(const QString& store) const {
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return 0;
  int count = 0;
  for (const QByteArray& line : linesOf(path_))
    if (const auto entry = entryOf(line); entry && entry->store == store)
      ++count;
  return count;
}

std::optional<QString> ResultJournal::drain(const QString& store,
                                            const std::function<std::optional<QString>(const RunRecord&)>& write) {
  if (!QFileInfo::exists(path_))
    return std::nullopt;
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return QStringLiteral("the journal is locked by another program");
  const QList<QByteArray> lines = linesOf(path_);
  QList<QByteArray> kept;
  std::optional<QString> problem;
  bool written = false;
  for (const QByteArray& line : lines) {
    const auto entry = entryOf(line);
    if (problem || !entry || entry->store != store) {
      kept.append(line);
      continue;
    }
    problem = write(entry->record);
    if (problem)
      kept.append(line);
    else
      written = true;
  }
  if (!written)
    return problem;
  // The journal again without what the store now has, replacing the old one whole or not at all.
  QSaveFile rewritten(path_);
  if (!rewritten.open(QIODevice::WriteOnly))
    return rewritten.errorString();
  for (const QByteArray& line : kept)
    rewritten.write(line);
  if (!rewritten.commit())
    return rewritten.errorString();
  return problem;
}

}  // namespace strovane
