#include "store/result_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace strovane {

namespace {

// Another program of the bench holds the lock only to read or append a few lines.
constexpr int LockWaitMs = 3000;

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
                      {QStringLiteral("logLine"), r.logLine},
                      {QStringLiteral("step"), r.step},
                      {QStringLiteral("identitySent"), r.identitySent}};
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
  r.step = o.value(QStringLiteral("step")).toString();  // lines kept before steps were journaled have none
  // A line kept before the field was: the unit heard the unit ID if its run stopped at that step or after.
  const QJsonValue sent = o.value(QStringLiteral("identitySent"));
  r.identitySent = sent.isBool() ? sent.toBool()
                                 : QStringList{QStringLiteral("unit_id"), QStringLiteral("memory_writes"),
                                               QStringLiteral("record_output"), QStringLiteral("complete")}
                                       .contains(r.step);
  return Entry{o.value(QStringLiteral("store")).toString(), r, line};
}

// The results marked written. A mark cut short names no token: it marks nothing.
QSet<QString> writtenTokens(const QList<QByteArray>& lines) {
  QSet<QString> tokens;
  for (const QByteArray& line : lines)
    if (line.startsWith("{\"written\"")) {
      const QString token = QJsonDocument::fromJson(line).object().value(QStringLiteral("written")).toString();
      if (!token.isEmpty())
        tokens.insert(token);
    }
  return tokens;
}

// Why the journal's lock could not be taken.
QString lockProblem(const QLockFile& lock, const QString& path) {
  if (lock.error() == QLockFile::LockFailedError)
    return QStringLiteral("the journal is locked by another program");
  return QStringLiteral("the journal's lock file could not be made beside ") + path +
         (lock.error() == QLockFile::PermissionError ? QStringLiteral(": permission denied")
                                                     : QStringLiteral(" (is the disk full?)"));
}

// Makes a new or renamed entry of `folder` last through a power cut.
bool syncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0)
    ::close(fd);
  return synced;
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

std::optional<QString> ResultJournal::appendLine(const QByteArray& line, bool durable) {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath()))
    return QStringLiteral("the journal's folder cannot be made");
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return lockProblem(lock, path_);
  const bool existed = QFileInfo::exists(path_);
  QFile f(path_);
  if (!f.open(QIODevice::ReadWrite | QIODevice::Append))
    return f.errorString();
  // A last line cut short (a power cut mid-append) stays a line of its own: what follows never joins it.
  QByteArray bytes = line;
  if (f.size() > 0) {
    char last = '\n';
    if (!f.seek(f.size() - 1) || !f.getChar(&last))
      return f.errorString();
    if (last != '\n')
      bytes.prepend('\n');
  }
  if (f.write(bytes) != bytes.size() || !f.flush())
    return f.errorString();
  if (durable) {
    if (::fsync(f.handle()) != 0)
      return QStringLiteral("the journal could not be synced to disk: ") + QString::fromLocal8Bit(std::strerror(errno));
    // A new file is there after a power cut only once its folder's entry is on disk too.
    if (!existed && !syncFolder(info.absolutePath()))
      return QStringLiteral("the journal's folder could not be synced to disk");
  }
  return std::nullopt;
}

std::optional<QString> ResultJournal::append(const QString& store, const RunRecord& record) {
  return appendLine(lineOf(store, record), true);
}

std::optional<QString> ResultJournal::markWritten(const QString& token) {
  // Not synced: should the mark be lost, the result is offered again, and the store takes it once.
  return appendLine(QJsonDocument(QJsonObject{{QStringLiteral("written"), token}}).toJson(QJsonDocument::Compact) + '\n',
                    false);
}

QList<RunRecord> ResultJournal::waitingFor(const QString& store) const {
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return {};
  const QList<QByteArray> lines = linesOf(path_);
  lock.unlock();
  const QSet<QString> written = writtenTokens(lines);
  QList<RunRecord> records;
  for (const QByteArray& line : lines)
    if (const auto entry = entryOf(line); entry && entry->store == store && !written.contains(entry->record.token))
      records.append(entry->record);
  return records;
}

int ResultJournal::waiting(const QString& store) const { return int(waitingFor(store).size()); }

std::optional<QString> ResultJournal::drain(const QString& store,
                                            const std::function<std::optional<QString>(const RunRecord&)>& write,
                                            const std::function<bool(const RunRecord&)>& skip) {
  if (!QFileInfo::exists(path_))
    return std::nullopt;
  // The lock is taken only to read and to mark: never while the store is asked, which may take seconds.
  std::optional<QString> problem;
  for (const RunRecord& record : waitingFor(store)) {
    if (skip && skip(record))
      continue;
    problem = write(record);
    if (problem)
      break;
    if (const auto unmarked = markWritten(record.token))
      return unmarked;
  }
  if (const auto uncompacted = compact())
    return problem ? problem : uncompacted;
  return problem;
}

std::optional<QString> ResultJournal::compact() {
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(LockWaitMs))
    return lockProblem(lock, path_);
  const QList<QByteArray> lines = linesOf(path_);
  const QSet<QString> written = writtenTokens(lines);
  if (written.isEmpty())
    return std::nullopt;
  // The journal again without the results the store has and their marks, replacing the old one whole or not at all.
  // Lines that are no result (cut short) are kept as they are, for someone to look at.
  QSaveFile rewritten(path_);
  if (!rewritten.open(QIODevice::WriteOnly))
    return rewritten.errorString();
  for (const QByteArray& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString token = o.value(QStringLiteral("token")).toString();
    const bool mark = !o.value(QStringLiteral("written")).toString().isEmpty();
    if (mark || (!token.isEmpty() && written.contains(token)))
      continue;
    rewritten.write(line);
  }
  // The new file's data is synced by the commit, its name here.
  if (!rewritten.commit())
    return rewritten.errorString();
  if (!syncFolder(QFileInfo(path_).absolutePath()))
    return QStringLiteral("the journal's folder could not be synced to disk");
  return std::nullopt;
}

}  // namespace strovane
