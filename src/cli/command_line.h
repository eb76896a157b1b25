#pragma once

#include "cli/exit_code.h"
#include "serial/processor_identity.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace strovane::cli {

// The commands of the command-line program.
enum class CommandKind {
  Ports,
  Identify,
  Upload,
  Program,
  Station,
  RecordsCheck,
  RecordsStatus,
  RecordsExport,
  RecordsResolve,
  RecordsTarget,
  EthernetDiscover,
  EthernetCapture,
  EthernetSetIp,
  EthernetProgram,
  EthernetRelease,
  Serve,
};

// One command with its arguments, as given and checked for form (not yet against the machine or the files).
struct Invocation {
  CommandKind command = CommandKind::Ports;
  QString name;  // "upload", "ethernet program": as results and messages name it
  bool json = false;
  QString port;
  QStringList ports;  // station: every --port given, in order
  bool scan = false;  // station: scans come on standard input
  qint32 baud = 115200;
  Processor processor = Processor::Relay;
  QString image;  // empty: the image the window would send, from the image folders
  QString records;
  std::optional<int> recordNumber;  // from 1
  QString instance;
  QString logDir;  // empty: the working folder
  QString address;  // set-ip
  QString module;   // empty: the one module that answers
  // ethernet program, a rack update: every module that answers, those a file lists, or those named with --module
  bool rack = false;
  bool allModules = false;
  QString modulesFile;
  QStringList modules;
  int parallel = 4;
  int seconds = 2;  // how long discover listens
  bool rework = false;  // program: a programmed record again, into a returned unit
  bool next = false;    // program: the first record of the file that the store has free
  bool programmed = false;  // records resolve: the record is in the unit (else: free)
  QString reason;           // records resolve: why
  int perHour = 0;          // records target: units an hour; 0: not given
  qint64 dueMs = 0;         // records target: the time the batch is due by; 0: not given
  // serve: where the line page listens, as given ("127.0.0.1:8080") and read
  QString listen;
  QHostAddress listenAddress;
  quint16 listenPort = 0;
  QStringList hostNames;  // serve: names the line page may be called by besides its address and localhost
  // serve, records export: the line's time zone, for its day and every time shown or written
  QTimeZone timeZone = QTimeZone::systemTimeZone();
};

// What the command line asked for: a command to run, or a text to print (help, the version, a usage error) and the
// exit code to leave with.
struct ParsedCommandLine {
  std::optional<Invocation> invocation;
  QString text;
  bool toStandardError = false;
  ExitCode exitCode = ExitCode::Done;
};

// Parses `arguments` (the program's name first), with Qt's parser: "strovane --help" and "strovane COMMAND --help"
// explain every option, "--version" prints the version.
ParsedCommandLine parseCommandLine(const QStringList& arguments, const QString& version);

}  // namespace strovane::cli
