#include "cli/command_runner.h"

#include "cli/ethernet_command.h"
#include "cli/identify_command.h"
#include "cli/interrupt_signal.h"
#include "cli/ports_command.h"
#include "cli/program_command.h"
#include "cli/rack_command.h"
#include "cli/records_check_command.h"
#include "cli/records_store_commands.h"
#include "cli/serve_command.h"
#include "cli/station_command.h"
#include "cli/upload_command.h"
#include "platform/dialogs.h"
#include "platform/qt_platform.h"
#include "session/stored_settings.h"
#include "session/unit_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

namespace strovane::cli {

namespace {

// The command line has no dialogs; the core does not ask for any, and anything that did would be said on standard
// error.
class NoDialogs final : public Dialogs {
 public:
  explicit NoDialogs(Output& out) : out_(out) {}
  void beep() override {}
  void message(const QString& title, const QString& text) override { out_.say(title + QStringLiteral(": ") + text); }
  QString openFileName(const QString&) override { return {}; }
  bool confirm(const QString&, const QString&) override { return false; }

 private:
  Output& out_;
};

std::unique_ptr<Command> makeCommand(const CommandContext& context) {
  switch (context.invocation.command) {
    case CommandKind::Ports:
      return std::make_unique<PortsCommand>(context);
    case CommandKind::Identify:
      return std::make_unique<IdentifyCommand>(context);
    case CommandKind::Upload:
      return std::make_unique<UploadCommand>(context);
    case CommandKind::Program:
      return std::make_unique<ProgramCommand>(context);
    case CommandKind::Station:
      return std::make_unique<StationCommand>(context);
    case CommandKind::RecordsCheck:
      return std::make_unique<RecordsCheckCommand>(context);
    case CommandKind::RecordsStatus:
    case CommandKind::RecordsExport:
    case CommandKind::RecordsResolve:
    case CommandKind::RecordsTarget:
      return std::make_unique<RecordsStoreCommand>(context);
    case CommandKind::EthernetProgram:
      if (context.invocation.rack)
        return std::make_unique<RackCommand>(context);
      return std::make_unique<EthernetCommand>(context);
    case CommandKind::Serve:
      return std::make_unique<ServeCommand>(context);
    case CommandKind::EthernetDiscover:
    case CommandKind::EthernetCapture:
    case CommandKind::EthernetSetIp:
    case CommandKind::EthernetRelease:
      return std::make_unique<EthernetCommand>(context);
  }
  return nullptr;
}

void print(const QString& text, bool toStandardError) {
  const QByteArray bytes = text.toLocal8Bit();
  std::FILE* stream = toStandardError ? stderr : stdout;
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int runCommandLine(QCoreApplication& app) {
  // The subsystems' log lines are for debugging here (QT_LOGGING_RULES turns them on): what a person needs to know,
  // the command says.
  QLoggingCategory::setFilterRules(QStringLiteral("strovane.*=false"));
  const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments(), QStringLiteral(STROVANE_VERSION));
  if (!parsed.invocation) {
    print(parsed.text, parsed.toStandardError);
    // A script that asked for JSON gets its result object even when the command line itself was wrong.
    if (parsed.exitCode != ExitCode::Done && QCoreApplication::arguments().contains(QStringLiteral("--json"))) {
      const QStringList arguments = QCoreApplication::arguments().mid(1);
      const QString command = arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-')) ? QString() : arguments.first();
      QString text = parsed.text.trimmed();
      Output(Output::Format::Json).resultEvent(command, parsed.exitCode, text.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    return value(parsed.exitCode);
  }
  const Invocation& invocation = *parsed.invocation;
  Output out(invocation.json ? Output::Format::Json : Output::Format::Text);
  if (!invocation.logDir.isEmpty() && !QFileInfo(invocation.logDir).isDir()) {
    out.result(invocation.name, ExitCode::PortOrFile,
               QStringLiteral("--log-dir ") + QDir::toNativeSeparators(invocation.logDir) +
                   QStringLiteral(" is not a folder: give an existing folder for the programming log and the record "
                                  "output file."));
    return value(ExitCode::PortOrFile);
  }

  // Made in this order and taken down in the reverse: the command, the session, the platform under both.
  NoDialogs dialogs(out);
  QtPlatform qt(dialogs);
  SessionOptions options = storedSessionOptions(invocation.logDir);
  // Only the commands that work on records open the store (and write what waits in the journal first).
  const bool usesStore = invocation.command == CommandKind::Program || invocation.command == CommandKind::Station ||
                         invocation.command == CommandKind::RecordsStatus ||
                         invocation.command == CommandKind::RecordsExport || invocation.command == CommandKind::RecordsResolve ||
                         invocation.command == CommandKind::RecordsTarget || invocation.command == CommandKind::Serve;
  if (!usesStore)
    options.store.reset();
  // The line page only reads: a role that may only read will do, and the page writes nothing, not even its presence.
  if (options.store && invocation.command == CommandKind::Serve)
    options.store->options.readOnly = true;
  UnitSession session(qt.platform(), options);
  // A result of this bench's journal that the store kept as a conflict is said by whichever command wrote it there.
  if (session.store)
    QObject::connect(session.store.get(), &RecordStore::lateConflict, &app,
                     [&out](const RunRecord& record, WriteOutcome outcome) {
                       out.say(lateConflictText(record, outcome, QDateTime::currentDateTime()));
                       out.event(QStringLiteral("conflict"), {{QStringLiteral("record"), record.number},
                                                              {QStringLiteral("batch"), record.batch},
                                                              {QStringLiteral("bench"), record.bench},
                                                              {QStringLiteral("relaySerial"), record.relaySerial},
                                                              {QStringLiteral("displaySerial"), record.displaySerial},
                                                              {QStringLiteral("step"), record.step},
                                                              {QStringLiteral("conflictKind"), conflictKindToken(outcome)}});
                     });
  const std::unique_ptr<Command> command = makeCommand({session, out, invocation});
  InterruptSignal interrupts;
  QObject::connect(&interrupts, &InterruptSignal::interrupted, command.get(), &Command::interrupt);
  QObject::connect(&interrupts, &InterruptSignal::terminated, command.get(), &Command::terminate);
  int exitCode = value(ExitCode::Failed);
  QObject::connect(command.get(), &Command::finished, &app, [&](int code) {
    exitCode = code;
    QCoreApplication::exit(code);
  });
  QMetaObject::invokeMethod(command.get(), &Command::start, Qt::QueuedConnection);
  QCoreApplication::exec();
  return exitCode;
}

}  // namespace strovane::cli
