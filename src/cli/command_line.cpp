/*
 * Turns the program's arguments into an Invocation, or into a text to print with an exit code. Two
 * static tables drive it: one lists every option once, and the other lists every command with the
 * words that name it, its operand, its help texts and the keys of the options it takes.
 * parseCommandLine first picks out the command words by hand and finds the command. It then builds
 * a QCommandLineParser holding only that command's options, so an option that only another command
 * takes is unknown here. Checks of values and of which options go together follow, command by
 * command, and the first failure becomes a usage error that points at that command's --help.
 */
#include "cli/command_line.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

namespace strovane::cli {

namespace {

// Every option of every command; each command takes the ones it names.
struct OptionSpec {
  // The name the command table and the lookups use for this option; in every row it matches the
  // option's long name.
  QString key;
  QCommandLineOption option;
};

const QList<OptionSpec>& allOptions() {
  // Built on the first call and kept for the program's lifetime, so the references optionFor()
  // returns into it stay valid.
  static const QList<OptionSpec> options = {
      {QStringLiteral("port"),
       QCommandLineOption({QStringLiteral("p"), QStringLiteral("port")},
                          QStringLiteral("The unit's serial port: its COM name as `strovane ports` and the window list it "
                                         "(COM3), or its device path (/dev/ttyUSB0)."),
                          QStringLiteral("PORT"))},
      {QStringLiteral("baud"),
       QCommandLineOption(QStringLiteral("baud"),
                          QStringLiteral("The line speed to talk to the running unit at: 115200 (the default) or 9600."),
                          QStringLiteral("BAUD"), QStringLiteral("115200"))},
      {QStringLiteral("image"),
       QCommandLineOption(QStringLiteral("image"),
                          QStringLiteral("The firmware image to send. Default: the image the window sends, looked for in "
                                         "the program's folder, then in ~/.local/share/Strovane/Bootload/firmware."),
                          QStringLiteral("FILE"))},
      {QStringLiteral("records"),
       QCommandLineOption(QStringLiteral("records"), QStringLiteral("The record file (CSV) to program the unit from."),
                          QStringLiteral("FILE"))},
      {QStringLiteral("record"),
       QCommandLineOption(QStringLiteral("record"),
                          QStringLiteral("The record to program, by its number in the file, from 1 (as the programming "
                                         "log numbers it)."),
                          QStringLiteral("N"))},
      {QStringLiteral("instance"),
       QCommandLineOption(QStringLiteral("instance"),
                          QStringLiteral("The record to program, by its Instance name (the first field)."),
                          QStringLiteral("NAME"))},
      {QStringLiteral("log-dir"),
       QCommandLineOption(QStringLiteral("log-dir"),
                          QStringLiteral("An existing folder for the programming log (Strovanelog.txt) and the record "
                                         "output file (instance_serial.csv). Default: the working folder."),
                          QStringLiteral("DIR"))},
      {QStringLiteral("module"),
       QCommandLineOption(QStringLiteral("module"),
                          QStringLiteral("The Ethernet module to act on when several answer: its address, NetBIOS name, "
                                         "MAC or Bootload ID, as `strovane ethernet discover` lists them."),
                          QStringLiteral("MODULE"))},
      {QStringLiteral("all"),
       QCommandLineOption(QStringLiteral("all"),
                          QStringLiteral("Program every module that answers (a rack update): each is captured, sent the "
                                         "firmware and released."))},
      {QStringLiteral("modules"),
       QCommandLineOption(QStringLiteral("modules"),
                          QStringLiteral("Program the modules a file lists, one address, NetBIOS name, MAC or Bootload ID "
                                         "a line (a rack's list); empty lines and lines from # are skipped."),
                          QStringLiteral("FILE"))},
      {QStringLiteral("parallel"),
       QCommandLineOption(QStringLiteral("parallel"),
                          QStringLiteral("How many modules of a rack update are sent the firmware at once (default 4)."),
                          QStringLiteral("N"), QStringLiteral("4"))},
      {QStringLiteral("listen"),
       QCommandLineOption(QStringLiteral("listen"),
                          QStringLiteral("Where the line page listens: an address and a port (default 127.0.0.1:8080, "
                                         "this computer only; 0.0.0.0:8080 shares it on every network, see the "
                                         "README)."),
                          QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:8080"))},
      {QStringLiteral("host-name"),
       QCommandLineOption(QStringLiteral("host-name"),
                          QStringLiteral("A name the line page is called by besides its address and localhost, as "
                                         "the line PC's name on the network (any number of times)."),
                          QStringLiteral("NAME"))},
      {QStringLiteral("per-hour"),
       QCommandLineOption(QStringLiteral("per-hour"), QStringLiteral("The batch's target in units an hour."),
                          QStringLiteral("N"))},
      {QStringLiteral("due"),
       QCommandLineOption(QStringLiteral("due"),
                          QStringLiteral("The time the batch is to be finished by, as 2026-12-15T18:00 (ISO 8601)."),
                          QStringLiteral("TIME"))},
      {QStringLiteral("time-zone"),
       QCommandLineOption(QStringLiteral("time-zone"),
                          QStringLiteral("The line's time zone, by its IANA name, as Europe/Berlin: it decides when the "
                                         "day begins and every time shown and written (default this computer's)."),
                          QStringLiteral("ZONE"))},
      {QStringLiteral("seconds"),
       QCommandLineOption(QStringLiteral("seconds"),
                          QStringLiteral("How long to listen for modules, in seconds (default 2)."),
                          QStringLiteral("S"), QStringLiteral("2"))},
      {QStringLiteral("rework"),
       QCommandLineOption(QStringLiteral("rework"),
                          QStringLiteral("Program the record although the record store says it has been programmed: a "
                                         "returned unit is being reworked. The store records the run as a rework."))},
      {QStringLiteral("next"),
       QCommandLineOption(QStringLiteral("next"),
                          QStringLiteral("Program the first record of the file that the record store has free (not "
                                         "programmed, not in progress on a bench), claimed in one step: how several "
                                         "benches share a batch."))},
      {QStringLiteral("scan"),
       QCommandLineOption(QStringLiteral("scan"),
                          QStringLiteral("Read scans from standard input, a line each: a record's Instance or number, "
                                         "for the next unit on the one slot waiting."))},
      {QStringLiteral("programmed"),
       QCommandLineOption(QStringLiteral("programmed"), QStringLiteral("The unit was checked and holds the record."))},
      {QStringLiteral("free"),
       QCommandLineOption(QStringLiteral("free"),
                          QStringLiteral("The unit was checked and does not hold the record: it may be programmed again."))},
      {QStringLiteral("reason"),
       QCommandLineOption(QStringLiteral("reason"), QStringLiteral("Why: what the check of the unit found (kept with the record)."),
                          QStringLiteral("TEXT"))},
      {QStringLiteral("csv"),
       QCommandLineOption(QStringLiteral("csv"), QStringLiteral("Write the table as CSV (without --json, the form it "
                                                                "takes anyway)."))},
      {QStringLiteral("json"),
       QCommandLineOption(QStringLiteral("json"),
                          QStringLiteral("Print one JSON object a line on standard output (the events, then the result "
                                         "with every figure and text) instead of text."))},
  };
  return options;
}

// Each key the command table and parseCommandLine pass here is in allOptions(), so the loop
// returns before it falls through to Q_UNREACHABLE.
const QCommandLineOption& optionFor(const QString& key) {
  for (const OptionSpec& spec : allOptions())
    if (spec.key == key)
      return spec.option;
  Q_UNREACHABLE();
}

// A command: the words that name it, its operand, what it does, and its options.
struct CommandSpec {
  // Selects the branch of parseCommandLine that checks this command's own rules.
  CommandKind kind;
  // Matched against the leading command words: records status needs both records and status.
  QStringList words;
  // The number of spaces sets how many operands are wanted: "FILE N" asks for two, "relay|display"
  // for one.
  QString operand;             // "relay|display", "ADDR", "FILE"; empty: none
  QString operandDescription;  // for --help
  QString brief;               // its line in the overview
  // Opens the command's --help, ahead of the exit codes.
  QString summary;
  // Keys into allOptions(); --json is added to every command besides these.
  QStringList options;
};

const QList<CommandSpec>& commands() {
  // The rows' order is the order the overview lists them in, and findCommand takes the first row
  // whose words match.
  static const QList<CommandSpec> specs = {
      {CommandKind::Ports, {QStringLiteral("ports")}, {}, {},
       QStringLiteral("Lists the serial ports."),
       QStringLiteral("Lists the serial ports as the window lists them: COM name and device path."), {}},
      {CommandKind::Identify, {QStringLiteral("identify")}, {}, {},
       QStringLiteral("Prints what both processors say about themselves."),
       QStringLiteral("Polls the unit and prints the status, serial number and firmware version of both processors."),
       {QStringLiteral("port"), QStringLiteral("baud")}},
      {CommandKind::Upload, {QStringLiteral("upload")}, QStringLiteral("relay|display"),
       QStringLiteral("The processor to upload to."),
       QStringLiteral("Uploads a processor's firmware."),
       QStringLiteral("Uploads a processor's firmware through its serial bootloader, as the window's Upload button does. "
                      "A processor that is running is put into its bootloader first, and is let out of it once every "
                      "block has been acknowledged. The display's bootloader is talked to at 9600 baud."),
       {QStringLiteral("port"), QStringLiteral("baud"), QStringLiteral("image")}},
      {CommandKind::Program, {QStringLiteral("program")}, {}, {},
       QStringLiteral("Programs the unit from a record."),
       QStringLiteral("Programs the unit from one record of a record file, as the window's Program Unit does: the same "
                      "steps, the same line in the programming log and in the record output file. Nothing is sent "
                      "when the record fails its checks."),
       {QStringLiteral("port"), QStringLiteral("records"), QStringLiteral("record"), QStringLiteral("instance"),
        QStringLiteral("next"), QStringLiteral("log-dir"), QStringLiteral("rework")}},
      {CommandKind::Station, {QStringLiteral("station")}, {}, {},
       QStringLiteral("Programs units hands-free, a slot on each port."),
       QStringLiteral("A slot on each --port (give it once for each port): each waits for a unit, takes the next record "
                      "the record store has free (or the record scanned for it), runs Program Unit as the window does, "
                      "and keeps the result until the unit is unplugged. A unit programmed already, of the wrong type "
                      "or with firmware the run refuses is not run and claims nothing. A unit unplugged mid-run keeps "
                      "its record: plugged in again on any slot, it gets the same record. Runs until Ctrl-C, which "
                      "starts no new unit, lets each run end as the identity rules need, and reports every slot."),
       {QStringLiteral("port"), QStringLiteral("records"), QStringLiteral("log-dir"), QStringLiteral("scan")}},
      {CommandKind::RecordsCheck, {QStringLiteral("records"), QStringLiteral("check")}, QStringLiteral("FILE"),
       QStringLiteral("The record file (CSV) to check."),
       QStringLiteral("Checks every record of a record file."),
       QStringLiteral("Checks every record of a record file with the record editor's rules and prints each failing "
                      "field: record number, field, the editor's status text."),
       {}},
      {CommandKind::RecordsStatus, {QStringLiteral("records"), QStringLiteral("status")}, QStringLiteral("FILE"),
       QStringLiteral("The record file (CSV) whose batch to show."),
       QStringLiteral("Prints each record's state in the record store."),
       QStringLiteral("Prints the state of each record of a record file's batch in the record store: free, in progress "
                      "on a bench, programmed (where, when, into which unit), failed last time (why), partly written "
                      "(its unit heard part of it before its run stopped) or unknown (a bench was writing it into a "
                      "unit and its result never arrived), with the unit it is bound to; a record that another file's "
                      "record with the same Instance or key has a state for shows that state. Results waiting in this "
                      "bench's journal are written first."),
       {}},
      {CommandKind::RecordsResolve, {QStringLiteral("records"), QStringLiteral("resolve")}, QStringLiteral("FILE N"),
       QStringLiteral("The record file (CSV) and the number of the record bound to a unit, from 1."),
       QStringLiteral("Marks a record bound to a unit (unknown, partly written) programmed or free."),
       QStringLiteral("Settles a record bound to the unit that heard it: unknown (a bench was writing it into the unit "
                      "and its result never arrived) or partly written (its run stopped after the unit heard part of "
                      "it), once the unit has been checked: --programmed when the unit holds it, --free when it does "
                      "not (wiped, if it held part of it). The store keeps the word with this bench, the time and the "
                      "reason."),
       {QStringLiteral("programmed"), QStringLiteral("free"), QStringLiteral("reason")}},
      {CommandKind::RecordsTarget, {QStringLiteral("records"), QStringLiteral("target")}, QStringLiteral("FILE"),
       QStringLiteral("The record file (CSV) whose batch to set a target for."),
       QStringLiteral("Sets a batch's target: units an hour, or a time to finish by."),
       QStringLiteral("Sets the target of a record file's batch in the record store the benches share: --per-hour N "
                      "units an hour, or --due TIME, the time the batch is to be finished by (ISO 8601, as "
                      "2026-12-15T18:00, in the line's time zone unless it gives its offset). The line page shows it "
                      "against the units of the last hour, with the finish they point to. A new target replaces the "
                      "last."),
       {QStringLiteral("per-hour"), QStringLiteral("due"), QStringLiteral("time-zone")}},
      {CommandKind::RecordsExport, {QStringLiteral("records"), QStringLiteral("export")}, QStringLiteral("FILE"),
       QStringLiteral("The record file (CSV) whose batch to export."),
       QStringLiteral("Writes the traceability table of a batch as CSV."),
       QStringLiteral("Writes the traceability table of a record file's batch to standard output as CSV, or with "
                      "--json as one \"record\" object a line: every run's result (record number, Instance, unit "
                      "serial numbers, human serial, firmware versions, bench, time, result), and each record never "
                      "run. Times are ISO 8601 with their offset from UTC."),
       {QStringLiteral("csv"), QStringLiteral("time-zone")}},
      {CommandKind::EthernetDiscover, {QStringLiteral("ethernet"), QStringLiteral("discover")}, {}, {},
       QStringLiteral("Lists the Ethernet modules that answer."),
       QStringLiteral("Listens for Ethernet modules (discovery and bootloader status) and lists every one that answers."),
       {QStringLiteral("seconds")}},
      {CommandKind::EthernetCapture, {QStringLiteral("ethernet"), QStringLiteral("capture")}, {}, {},
       QStringLiteral("Captures a module's bootloader."),
       QStringLiteral("Captures the module's bootloader and leaves it captured."), {QStringLiteral("module")}},
      {CommandKind::EthernetSetIp, {QStringLiteral("ethernet"), QStringLiteral("set-ip")}, QStringLiteral("ADDR"),
       QStringLiteral("The bootloader's new IP address (a.b.c.d)."),
       QStringLiteral("Gives a module's bootloader a new IP address."),
       QStringLiteral("Gives the module's bootloader a new IP address, capturing it first when it is not captured."),
       {QStringLiteral("module")}},
      {CommandKind::EthernetProgram, {QStringLiteral("ethernet"), QStringLiteral("program")}, {}, {},
       QStringLiteral("Sends the Ethernet firmware to a module, or to a rack."),
       QStringLiteral("Sends the Ethernet firmware to the module's bootloader, capturing it first when it is not "
                      "captured, and releases it once every block has been acknowledged. With --all, --modules or "
                      "--module given more than once, a rack update: each module is captured, programmed and "
                      "released, --parallel at a time; a line for each as it ends, then a table of them all. A module "
                      "that falls silent mid-transfer is tried once more from the start. Exit 0 only when every "
                      "module was programmed."),
       {QStringLiteral("module"), QStringLiteral("image"), QStringLiteral("all"), QStringLiteral("modules"),
        QStringLiteral("parallel")}},
      {CommandKind::EthernetRelease, {QStringLiteral("ethernet"), QStringLiteral("release")}, {}, {},
       QStringLiteral("Releases a module's bootloader."),
       QStringLiteral("Releases the module's bootloader: the module runs its application again."),
       {QStringLiteral("module")}},
      {CommandKind::Serve, {QStringLiteral("serve")}, {}, {},
       QStringLiteral("Serves the line page: the batch, live, in a browser."),
       QStringLiteral("Serves the line page and its data, read-only, from the record store the benches share: each "
                      "batch's progress, yields, units per hour and per bench, failures by step and by text, what "
                      "each bench is doing, and the last results. Runs until Ctrl-C."),
       {QStringLiteral("listen"), QStringLiteral("host-name"), QStringLiteral("time-zone")}},
  };
  return specs;
}

// Printed after the overview and after each command's summary, so both kinds of help list the same
// codes.
const QString ExitCodes = QStringLiteral(
    "Exit codes:\n"
    "  0    done\n"
    "  1    a fault of the program itself\n"
    "  2    bad usage or input (an unknown option, a record out of range or failing its checks, an image of\n"
    "       the wrong kind, a malformed address)\n"
    "  3    a port or file problem (no such port, busy, not permitted, gone; a file or folder missing,\n"
    "       unreadable or unwritable)\n"
    "  4    the unit or its Ethernet module answered wrongly, or not at all\n"
    "  5    the record (or one with its identity) is another bench's, programmed already (--rework to program\n"
    "       it again, into the same unit), bound to another unit (records resolve), none is free (--next), the\n"
    "       claim was lost (before the unit was written, nothing written; while it was, nothing more), or the\n"
    "       result was kept as a conflict\n"
    "  6    the record store cannot be reached\n"
    "  130  interrupted (Ctrl-C)\n"
    "  143  terminated (SIGTERM)\n");

QString overview() {
  QString text = QStringLiteral(
      "The Strovane PDU service and production tool on the command line: the window's work for test fixtures, "
      "scripts and automation.\n\nCommands:\n");
  for (const CommandSpec& spec : commands()) {
    QString usage = spec.words.join(QLatin1Char(' '));
    if (!spec.operand.isEmpty())
      usage += QLatin1Char(' ') + spec.operand;
    // The usage is padded to 26 columns so the briefs line up: "records resolve FILE N" is 22
    // characters and gets four spaces, then one more before its brief.
    text += QStringLiteral("  ") + usage.leftJustified(26) + QLatin1Char(' ') + spec.brief + QLatin1Char('\n');
  }
  return text + QStringLiteral("\n`strovane COMMAND --help` explains a command and its options. Messages for a person "
                               "go to standard error; data and --json output to standard output.\n\n") +
         ExitCodes;
}

// Options that take a value: the word after them is not a command word.
bool takesValue(const QString& name) {
  // Looks through every option, not just the command's, because the command is not known yet when
  // the words are picked out. An option without a value name, such as --all or --json, is a
  // switch, and the word after it stays a word.
  for (const OptionSpec& spec : allOptions())
    if (!spec.option.valueName().isEmpty() && spec.option.names().contains(name))
      return true;
  return false;
}

// The words of the command line that are neither options nor option values.
QStringList commandWords(const QStringList& arguments) {
  QStringList words;
  // Starts at 1 to skip the program's path.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Everything after "--" is a word, even when it starts with a dash.
    if (argument == QStringLiteral("--")) {
      words += arguments.mid(i + 1);
      break;
    }
    // A lone "-" is a word, not an option.
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
      // One or two dashes are stripped, matching the parser's mode that reads single-dash words as
      // long options. Example: strovane --port COM3 records status f.csv gives the words records,
      // status and f.csv.
      const QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
      // "--port=COM3" carries its value inside it, so the next argument is not skipped.
      if (!name.contains(QLatin1Char('=')) && takesValue(name))
        ++i;
      continue;
    }
    words.append(argument);
  }
  return words;
}

ParsedCommandLine usageError(const QString& text, const QString& helpCommand = {}) {
  // Points at the command's own help when one is named: "records check" gives `strovane records
  // check --help`, no command gives `strovane --help`.
  const QString hint = QStringLiteral("strovane ") + (helpCommand.isEmpty() ? QString() : helpCommand + QLatin1Char(' ')) +
                       QStringLiteral("--help");
  // No invocation, the message with its pointer to the help, the flag the empty-command help also
  // sets, and exit code BadInput.
  return {std::nullopt, text + QStringLiteral("\nSee `") + hint + QStringLiteral("`.\n"), true, ExitCode::BadInput};
}

const CommandSpec* findCommand(const QStringList& words) {
  // Compares each row's words with as many leading words. The words ["records"] alone match no
  // row, since every records row needs two words, so they end as an unknown command; words after a
  // match are left as operands.
  for (const CommandSpec& spec : commands())
    if (words.mid(0, spec.words.size()) == spec.words)
      return &spec;
  return nullptr;
}

std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  // Empty text, letters and numbers beyond int's range all fail the conversion and give nullopt,
  // so callers only need to check the range.
  const int value = text.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

namespace {
// Qt's help names the program by the path it was started with; the help names it as the user types it.
QString helpOf(const QCommandLineParser& parser, const QStringList& arguments) {
  QString text = parser.helpText();
  if (!arguments.isEmpty())
    text.replace(QStringLiteral("Usage: ") + arguments.first(), QStringLiteral("Usage: strovane"));
  return text;
}
}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments, const QString& version) {
  // The words are found before the parser is built, because the options to add depend on the
  // command.
  const QStringList words = commandWords(arguments);
  const CommandSpec* spec = findCommand(words);

  QCommandLineParser parser;
  // So -port COM3 reads as --port COM3, as commandWords assumes, and -p COM3 finds the port option
  // by its short name.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption versionOption = parser.addVersionOption();
  // With an unknown or missing command the parser knows only --help, --version and --json, so any
  // other option fails parse() with Qt's message before the words are judged.
  if (!spec) {
    parser.setApplicationDescription(overview());
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands above)."),
                                 QStringLiteral("COMMAND"));
    // The common options parse here too, so that "--json" alone is no error before the command is known.
    parser.addOption(optionFor(QStringLiteral("json")));
    if (!parser.parse(arguments))
      return usageError(parser.errorText());
    if (parser.isSet(versionOption))
      return {std::nullopt, QStringLiteral("strovane ") + version + QLatin1Char('\n'), false, ExitCode::Done};
    if (parser.isSet(help))
      return {std::nullopt, helpOf(parser, arguments), false, ExitCode::Done};
    if (words.isEmpty())  // asked for nothing: what there is to ask for, as a usage error
      return {std::nullopt, helpOf(parser, arguments), true, ExitCode::BadInput};
    // Example: the words reload all give "Unknown command: reload all".
    return usageError(QStringLiteral("Unknown command: ") + words.join(QLatin1Char(' ')));
  }

  const QString name = spec->words.join(QLatin1Char(' '));
  // The command's help: its summary, a blank line, then the exit codes.
  parser.setApplicationDescription(spec->summary + QStringLiteral("\n\n") + ExitCodes);
  // The command's own words are declared as a positional argument, so the usage line of its help
  // names the command.
  parser.addPositionalArgument(name, QStringLiteral("The command."), name);
  if (!spec->operand.isEmpty())
    parser.addPositionalArgument(spec->operand, spec->operandDescription);
  // Only this command's options are added: an option that another command takes fails parse() as
  // unknown, with a pointer to this command's help.
  for (const QString& key : spec->options)
    parser.addOption(optionFor(key));
  parser.addOption(optionFor(QStringLiteral("json")));
  if (!parser.parse(arguments))
    return usageError(parser.errorText(), name);
  // Help and version end without an invocation, with exit code Done and without the error flag.
  if (parser.isSet(help))
    return {std::nullopt, helpOf(parser, arguments), false, ExitCode::Done};
  if (parser.isSet(versionOption))
    return {std::nullopt, QStringLiteral("strovane ") + version + QLatin1Char('\n'), false, ExitCode::Done};

  // The operands are the words after the command's own: records resolve f.csv 3 gives f.csv and 3.
  const QStringList operands = words.mid(spec->words.size());
  // One more than the spaces in the operand name: "FILE N" wants 2, "relay|display" wants 1, and
  // no operand wants 0. Too few words explain the operand; too many name the first extra word.
  const qsizetype wanted = spec->operand.isEmpty() ? 0 : spec->operand.count(QLatin1Char(' ')) + 1;
  if (operands.size() < wanted)
    return usageError(QStringLiteral("`strovane ") + name + QStringLiteral("` needs ") + spec->operand +
                          QStringLiteral(": ") + spec->operandDescription,
                      name);
  if (operands.size() > wanted)
    return usageError(QStringLiteral("Unexpected argument: ") + operands[wanted], name);

  Invocation invocation;
  invocation.command = spec->kind;
  invocation.name = name;
  invocation.json = parser.isSet(QStringLiteral("json"));
  auto value = [&](const QString& key) { return spec->options.contains(key) ? parser.value(optionFor(key)) : QString(); };
  // For an option given more than once, QCommandLineParser::value gives the last value; ports
  // keeps them all, since the station runs a slot on each port.
  invocation.port = value(QStringLiteral("port"));
  if (spec->options.contains(QStringLiteral("port")))
    invocation.ports = parser.values(optionFor(QStringLiteral("port")));
  // Each switch is asked about only when the command takes it, since the parser holds only this
  // command's options.
  invocation.scan = spec->options.contains(QStringLiteral("scan")) && parser.isSet(QStringLiteral("scan"));
  invocation.image = value(QStringLiteral("image"));
  invocation.records = value(QStringLiteral("records"));
  invocation.instance = value(QStringLiteral("instance"));
  invocation.logDir = value(QStringLiteral("log-dir"));
  invocation.module = value(QStringLiteral("module"));
  if (spec->options.contains(QStringLiteral("module")))
    invocation.modules = parser.values(optionFor(QStringLiteral("module")));
  invocation.allModules = spec->options.contains(QStringLiteral("all")) && parser.isSet(QStringLiteral("all"));
  invocation.modulesFile = value(QStringLiteral("modules"));
  invocation.rework = spec->options.contains(QStringLiteral("rework")) && parser.isSet(QStringLiteral("rework"));
  invocation.next = spec->options.contains(QStringLiteral("next")) && parser.isSet(QStringLiteral("next"));
  invocation.reason = value(QStringLiteral("reason"));

  // Every command that takes --port needs one; there is no default port.
  const bool needsPort = spec->options.contains(QStringLiteral("port"));
  if (needsPort && invocation.port.isEmpty())
    return usageError(QStringLiteral("`strovane ") + name + QStringLiteral("` needs --port PORT."), name);

  if (spec->options.contains(QStringLiteral("baud"))) {
    // Left out, --baud reads as its default 115200; "57600" or "fast" end as usage errors.
    const std::optional<int> baud = wholeNumber(value(QStringLiteral("baud")));
    if (!baud || (*baud != 9600 && *baud != 115200))
      return usageError(QStringLiteral("--baud takes 9600 or 115200, not ") + value(QStringLiteral("baud")), name);
    invocation.baud = *baud;
  }
  if (spec->options.contains(QStringLiteral("seconds"))) {
    // Left out, --seconds reads as its default 2, which passes the range.
    const std::optional<int> seconds = wholeNumber(value(QStringLiteral("seconds")));
    if (!seconds || *seconds < 1 || *seconds > 3600)
      return usageError(QStringLiteral("--seconds takes a whole number of seconds from 1 to 3600, not ") +
                            value(QStringLiteral("seconds")),
                        name);
    invocation.seconds = *seconds;
  }
  // Parsed before the switch below, so that --due can read a time without an offset in this zone.
  if (spec->options.contains(QStringLiteral("time-zone")) && parser.isSet(QStringLiteral("time-zone"))) {
    const QString zone = value(QStringLiteral("time-zone"));
    // Qt's own list of zone IDs decides: Europe/Berlin and UTC pass, and a misspelt name does not.
    if (!QTimeZone::isTimeZoneIdAvailable(zone.toLatin1()))
      return usageError(QStringLiteral("--time-zone takes a time zone by its IANA name, as Europe/Berlin or UTC, not ") +
                            zone,
                        name);
    invocation.timeZone = QTimeZone(zone.toLatin1());
  }

  switch (spec->kind) {
    case CommandKind::Upload:
      // operands[0] exists here: this row wants one operand, and the count checks above return
      // when it is missing.
      if (operands[0] == QStringLiteral("relay"))
        invocation.processor = Processor::Relay;
      else if (operands[0] == QStringLiteral("display"))
        invocation.processor = Processor::Display;
      else
        return usageError(QStringLiteral("Upload to relay or display, not ") + operands[0], name);
      // The result names the processor: "upload relay" or "upload display".
      invocation.name = name + QLatin1Char(' ') + operands[0];
      break;
    case CommandKind::Station:
      // The option table cannot make --records required, so station and program check for it here.
      if (invocation.records.isEmpty())
        return usageError(QStringLiteral("`strovane station` needs --records FILE."), name);
      break;
    case CommandKind::Program: {
      if (invocation.records.isEmpty())
        return usageError(QStringLiteral("`strovane program` needs --records FILE."), name);
      const bool byNumber = parser.isSet(QStringLiteral("record"));
      const bool byInstance = parser.isSet(QStringLiteral("instance"));
      // Exactly one way to pick the record: giving none of the three is refused, and so is giving
      // two or three.
      if (int(byNumber) + int(byInstance) + int(invocation.next) != 1)
        return usageError(QStringLiteral("`strovane program` needs one of --record N, --instance NAME and --next."), name);
      if (invocation.next && invocation.rework)
        return usageError(QStringLiteral("--rework names a programmed record: give it with --record or --instance, not --next."),
                          name);
      if (byNumber) {
        // "0", "-3" and "x" are all refused; no upper bound is checked here.
        invocation.recordNumber = wholeNumber(value(QStringLiteral("record")));
        if (!invocation.recordNumber || *invocation.recordNumber < 1)
          return usageError(QStringLiteral("--record takes a record number from 1, not ") + value(QStringLiteral("record")),
                            name);
      }
      break;
    }
    case CommandKind::RecordsCheck:
    case CommandKind::RecordsStatus:
    case CommandKind::RecordsExport:
      // The FILE operand goes into the same records field that --records fills for program and
      // station.
      invocation.records = operands[0];
      break;
    case CommandKind::RecordsTarget: {
      invocation.records = operands[0];
      const bool perHour = parser.isSet(QStringLiteral("per-hour"));
      // Equal flags mean both were given or neither was, and either case is refused.
      if (perHour == parser.isSet(QStringLiteral("due")))
        return usageError(QStringLiteral("`strovane records target` needs one of --per-hour N and --due TIME."), name);
      if (perHour) {
        const std::optional<int> n = wholeNumber(value(QStringLiteral("per-hour")));
        if (!n || *n < 1 || *n > 100000)
          return usageError(QStringLiteral("--per-hour takes a whole number of units from 1 to 100000, not ") +
                                value(QStringLiteral("per-hour")),
                            name);
        invocation.perHour = *n;
      } else {
        const QString given = value(QStringLiteral("due"));
        // ISO dates parse with or without an offset. One without an offset comes back as local
        // time and is read again in the line's zone: with --time-zone UTC, T18:00 means 18:00 UTC
        // whatever this computer's zone is.
        QDateTime due = QDateTime::fromString(given, Qt::ISODate);
        // Without an offset, the time is the line's.
        if (due.isValid() && due.timeSpec() == Qt::LocalTime)
          due = QDateTime(due.date(), due.time(), invocation.timeZone);
        if (!due.isValid())
          return usageError(QStringLiteral("--due takes a date and time, as 2026-12-15T18:00, not ") + given, name);
        // Kept as milliseconds since the epoch, so no zone is needed later.
        invocation.dueMs = due.toMSecsSinceEpoch();
      }
      break;
    }
    case CommandKind::RecordsResolve: {
      invocation.records = operands[0];
      // operands holds two words here, since this row's operand "FILE N" wants two.
      invocation.recordNumber = wholeNumber(operands[1]);
      if (!invocation.recordNumber || *invocation.recordNumber < 1)
        return usageError(QStringLiteral("N is a record number from 1, not ") + operands[1], name);
      const bool programmed = parser.isSet(QStringLiteral("programmed"));
      if (programmed == parser.isSet(QStringLiteral("free")))
        return usageError(QStringLiteral("`strovane records resolve` needs one of --programmed and --free."), name);
      invocation.programmed = programmed;
      // A reason made only of spaces is refused as well.
      if (invocation.reason.trimmed().isEmpty())
        return usageError(QStringLiteral("`strovane records resolve` needs --reason TEXT: what the check of the unit found."),
                          name);
      break;
    }
    case CommandKind::EthernetSetIp:
      invocation.address = operands[0];
      break;
    case CommandKind::Serve: {
      invocation.listen = value(QStringLiteral("listen"));
      // The last colon splits the host from the port, so an IPv6 address in brackets keeps its
      // colons: [::1]:8080 gives host [::1], stripped to ::1, and port 8080.
      const qsizetype colon = invocation.listen.lastIndexOf(QLatin1Char(':'));
      const std::optional<int> port = wholeNumber(invocation.listen.mid(colon + 1));
      QString host = invocation.listen.left(colon);
      if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
      // A colon at 0 or missing (":8080", "8080") leaves no host and is refused. The port must lie
      // in 1..65535 before the cast to quint16, and setAddress accepts only a numeric address, so
      // a name such as localhost is refused.
      if (colon <= 0 || !port || *port < 1 || *port > 65535 || !invocation.listenAddress.setAddress(host))
        return usageError(QStringLiteral("--listen takes an address and a port, as 127.0.0.1:8080, not ") +
                              invocation.listen,
                          name);
      invocation.listenPort = quint16(*port);
      // A name as DNS has it: letters, digits, hyphens and dots.
      static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
      // --host-name may repeat, and every value is checked.
      invocation.hostNames = parser.values(optionFor(QStringLiteral("host-name")));
      for (const QString& given : invocation.hostNames)
        if (!hostName.match(given).hasMatch())
          return usageError(QStringLiteral("--host-name takes a name, as line-pc or line-pc.example.com, not ") + given,
                            name);
      break;
    }
    case CommandKind::EthernetProgram: {
      const bool parallelGiven = parser.isSet(QStringLiteral("parallel"));
      // Counts the ways used: --all, --modules FILE, and any number of --module options.
      if (int(invocation.allModules) + int(!invocation.modulesFile.isEmpty()) + int(!invocation.modules.isEmpty()) > 1)
        return usageError(QStringLiteral("Name the modules one way: --all, --modules FILE or --module."), name);
      // A rack update when modules are named by --all or by a file, when --module is given twice
      // or more, or whenever --parallel is given; a single --module alone is one module.
      invocation.rack = invocation.allModules || !invocation.modulesFile.isEmpty() || invocation.modules.size() > 1 ||
                        parallelGiven;
      // Read even without --parallel, when the default 4 passes the range.
      const std::optional<int> parallel = wholeNumber(value(QStringLiteral("parallel")));
      if (!parallel || *parallel < 1 || *parallel > 32)
        return usageError(QStringLiteral("--parallel takes a whole number from 1 to 32, not ") +
                              value(QStringLiteral("parallel")),
                          name);
      invocation.parallel = *parallel;
      break;
    }
    // Other commands need nothing beyond the common checks above.
    default:
      break;
  }
  // Success: the invocation, no text, without the error flag, and exit code Done.
  return {invocation, {}, false, ExitCode::Done};
}

}  // namespace strovane::cli
