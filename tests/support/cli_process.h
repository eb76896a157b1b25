#pragma once

#include "wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace strovane::test {

// What a run of the command-line program left behind.
struct CliResult {
  int exitCode = -1;
  bool ended = false;  // exited by itself within the time allowed
  QString out;
  QString err;

  // With --json: every line of standard output, parsed; none unless every line keeps the contract.
  QList<QJsonObject> events() const {
    if (!keepsContract())
      return {};
    QList<QJsonObject> all;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      all.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return all;
  }
  // With --json: the result, the last object; nothing unless every line keeps the contract (the JSON Schema in
  // docs/), so that every test that reads a result checks the whole stream. What broke it is said once.
  QJsonObject result() const {
    const QList<QJsonObject> all = events();
    return all.isEmpty() || all.last().value(QStringLiteral("event")) != QStringLiteral("result") ? QJsonObject() : all.last();
  }
  bool keepsContract() const {
    if (!contractChecked_) {
      contractChecked_ = true;
      contractProblem_ = breachOfContract(out);
      if (!contractProblem_.isEmpty())
        qWarning("the --json output breaks its contract:\n%s", qPrintable(contractProblem_));
    }
    return contractProblem_.isEmpty();
  }
  // Every line of `lines` checked against the schema, with Debian's python3-jsonschema; empty when all keep it.
  static QString breachOfContract(const QString& lines) {
    QProcess check;
    check.start(QStringLiteral(STROVANE_JSON_CHECK), {QStringLiteral(STROVANE_JSON_SCHEMA)});
    if (!check.waitForStarted())
      return QStringLiteral("the contract's check did not start: ") + check.errorString();
    check.write(lines.toUtf8());
    check.closeWriteChannel();
    if (!check.waitForFinished(30000)) {
      check.kill();
      check.waitForFinished();
      return QStringLiteral("the contract's check did not end within 30 s");
    }
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0 ? QString() : said;
  }
  QString describe() const {
    return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(exitCode).arg(out, err);
  }

 private:
  mutable bool contractChecked_ = false;
  mutable QString contractProblem_;
};

// The environment with the user's settings and data (the record store's SQLite file, the journal) in folders under
// `folder`, so that a program started with it meets nothing of the machine's user, and a bench name of its own.
inline QProcessEnvironment privateUserFolders(const QString& folder, const QString& bench = QStringLiteral("bench-1")) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
  environment.insert(QStringLiteral("STROVANE_BENCH_NAME"), bench);
  environment.remove(QStringLiteral("STROVANE_RECORD_STORE"));
  return environment;
}

// Starts `program` (the command-line program) in `folder`; finishCli() waits for it.
inline std::unique_ptr<QProcess> startCli(const QString& program, const QStringList& arguments, const QString& folder,
                                          const QProcessEnvironment& environment) {
  auto process = std::make_unique<QProcess>();
  process->setWorkingDirectory(folder);
  process->setProcessEnvironment(environment);
  process->start(program, arguments);
  return process;
}

// Lets events run until the program started with startCli() has ended, at most `timeout` (then it is killed).
inline CliResult finishCli(QProcess& process, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  CliResult result;
  result.ended = waitUntil(&process, &QProcess::finished, [&] { return process.state() == QProcess::NotRunning; }, timeout);
  if (!result.ended) {
    process.kill();
    process.waitForFinished();
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

// Runs `program` (the command-line program) in `folder`, letting events run meanwhile, so that a simulator in this
// process serves it. `started` is called once it runs, for a test that acts on it (a signal) while it works.
inline CliResult runCli(const QString& program, const QStringList& arguments, const QString& folder,
                        const std::function<void(QProcess&)>& started = {},
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const std::unique_ptr<QProcess> process = startCli(program, arguments, folder, environment);
  if (!process->waitForStarted())
    return {};
  if (started)
    started(*process);
  return finishCli(*process, timeout);
}

}  // namespace strovane::test
