#pragma once

#include "production/instance_serial_file.h"
#include "production/memory_writes.h"
#include "production/programming_log.h"
#include "production/record_check.h"
#include "serial/line_owner.h"
#include "serial/protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Clock;
class PortSelection;
class SerialLink;
class SerialPort;
class Timer;
class TimerFactory;

// Where a production run writes: the programming log and the record output file, in the working folder unless
// told otherwise.
struct ProductionFiles {
  QString log = ProgrammingLog::FileName;
  QString output = InstanceSerialFile::FileName;
};

// What a run is asked to program: the record as the record editor checked it (defaults filled in), its number
// in the file (from 1, as the log numbers it; 0 when none is chosen), and the unit's serial port.
struct RunRequest {
  production::RecordCheck record;
  int recordNumber = 0;
  QString devicePath;  // empty: no port chosen
};

// The steps of a run, in order; where a run stopped.
enum class RunStep { Start, Identity, Versions, DisplayCode, UnitId, MemoryWrites, RecordOutput, Complete };

// What a run learnt of the unit, as the log shows it.
struct UnitFacts {
  QString relaySerial;    // "7D101234"
  QString displaySerial;  // "7D201234"
  QString humanSerial;    // "KVB3101234_R501(1)", with its mark
  QString relayVersion;   // "2.1.2"
  QString displayVersion;
};

// What kept a run from starting, or ended it before the unit was programmed and recorded.
enum class RunFailure {
  None,
  LineHeld,         // an upload or another run holds the serial line
  NoPort,           // no serial port chosen
  PortUnavailable,  // the port would not open, or open again at another speed
  PortLost,         // the unit's port went away during the run
  LogFile,          // the programming log cannot be written
  OutputFile,       // the record output file cannot be written
  Unit,             // the unit did not answer, or not as it should
  Interrupted,      // stopped from outside mid-run (the command line's Ctrl-C)
};

// How a run ended. A run that could not start (no port, the line held by an upload, a log that cannot be opened)
// sent nothing to the unit.
struct RunOutcome {
  bool completed = false;       // the unit programmed and recorded in the output file
  bool unitProgrammed = false;  // every write echoed: the unit holds the record, whatever became of the output file
  bool sentAnything = false;
  RunStep stoppedAt = RunStep::Start;  // Complete when completed
  RunFailure failure = RunFailure::None;
  int recordNumber = 0;
  QString text;     // the log label's last line: "PROGRAMMING COMPLETE", or why the run stopped
  QString logLine;  // the run's line in the programming log as written, without its leading line ends
  UnitFacts unit;
};

// Program Unit: programs the unit on the serial line from a record, step by step, and stops at the first step that
// fails. Each step sends a request and returns; the unit's reply (the first good one after the request) or the
// reply time-out moves the run on, and the fixed waits are single-shot timer steps, so the window stays responsive
// and nothing of a run is left on the stack when the window closes. A reply counts only when it is of the kind the
// request asks for. The run holds the serial line from before its first message to its end; the steps report on
// the log label (logText) and in "Strovanelog.txt", one line a run; a complete run appends the unit to
// "instance_serial.csv". Every run ends with a RunOutcome.
class ProgramUnitRun : public QObject {
  Q_OBJECT
 public:
  // How long the unit has to answer a request. Its processors answer in a few milliseconds, its display
  // bootloader within a block's time at 9600 baud.
  static constexpr std::chrono::milliseconds ReplyTimeout{1000};
  // The fixed waits the unit needs.
  static constexpr std::chrono::milliseconds HumanSerialSettle{500};   // a written serial number before it reads back
  static constexpr std::chrono::milliseconds VersionGap{300};          // between the relay's and the display's version
  static constexpr std::chrono::milliseconds BootloaderSettle{500};    // the display entering its bootloader
  static constexpr std::chrono::milliseconds LeaveGap{200};            // the last code block before leaving
  static constexpr std::chrono::milliseconds LeaveSettle{1200};        // the display starting again
  static constexpr std::chrono::milliseconds IdSettle{500};            // a new unit ID before the memory writes
  static inline const QString SupportedVersion = QStringLiteral("2.1.2");
  // How the log line of a run that the program stopped mid-way ends.
  static inline const QString StoppedByClose = QStringLiteral("Stopped: the program was closed during the run");

  ProgramUnitRun(SerialLink& link, SerialPort& port, LineOwner& owner, PortSelection& ports, TimerFactory& timers,
                 const Clock& clock, const ProductionFiles& files = {}, QObject* parent = nullptr);
  ~ProgramUnitRun() override;

  // Program Unit. Does nothing at all (false, no outcome) while a run is under way; otherwise takes the line, sets it
  // to 115200 baud and starts the run, true when it has started. A run that cannot start says why on the log
  // label and ends at once with finished(); so does one whose line an upload holds, which leaves the line as it is.
  // A record that is not valid starts nothing and shows nothing.
  bool start(const RunRequest& request);
  // A good reply from the unit (the session routes every one here).
  void onReply(const QByteArray& payload);
  // Stops a run under way from outside, as closing the window mid-run stops it: the log line ended saying so, the
  // port released, and the outcome Interrupted. A display sent into its bootloader by the run is left there.
  void interrupt();

  bool busy() const { return busy_; }
  // What the run's log label (lblLog) shows.
  const QString& logText() const { return logText_; }

  // Where the run stands: waiting for the reply to its last request, or in a fixed wait.
  bool awaitingReply() const { return awaiting_ != nullptr; }
  const QByteArray& lastRequest() const { return request_; }
  Timer& replyTimer() { return *replyTimer_; }
  Timer& pauseTimer() { return *pauseTimer_; }

 Q_SIGNALS:
  void changed();
  void busyChanged(bool busy);
  // A step of the run began; it ended, having done what it should (ok) or not, with what the run has learnt of the
  // unit so far. A run that ends before its first step announces none.
  void stepStarted(strovane::RunStep step);
  void stepEnded(strovane::RunStep step, bool ok, const strovane::UnitFacts& facts);
  // A line of the log label is final: the next has begun, its step has ended, or the run has (until then the step
  // may still add to the last line).
  void lineShown(const QString& line);
  // The run has ended: completed (the unit programmed) or not.
  void finished(const strovane::RunOutcome& outcome);

 private:
  using Step = void (ProgramUnitRun::*)();
  using Then = void (ProgramUnitRun::*)(const QByteArray& reply);

  // Plumbing: a request and the step that takes its reply; a fixed wait and the step after it.
  void request(const QByteArray& payload, Then then);
  void send(const QByteArray& payload);
  void pause(std::chrono::milliseconds duration, Step then);
  void deliver(const QByteArray& reply);
  void nextStep();
  // Closes the port and opens it again at another line speed; a port that will not open fails the run.
  bool reopenAt(qint32 baud);
  // Ends a run that could not start: nothing was sent, and the line is the technician's again.
  void refuse(RunFailure failure, const QString& text);
  // A failure text with, when the unit's port went away under the run, the reason.
  QString withLoss(const QString& text) const;

  // Reporting.
  void setLabel(const QString& text);  // the log label afresh
  void show(const QString& line);      // a new line on the log label
  void append(const QString& text);    // on the label's last line
  void lineFinal();                    // the label's last line will not change
  void logPiece(const QString& text);
  void logLine(const QString& text);
  void fail(const QString& label, const QString& logText, RunFailure failure = RunFailure::Unit);
  void stopWithoutLogLine();
  void end(bool completed);
  void enter(RunStep step);

  // readIdentity
  void readIdentity();
  void gotRelayIdentity(const QByteArray& reply);
  void gotDisplaySerial(const QByteArray& reply);
  void gotBootloaderProbe(const QByteArray& reply);
  void gotHumanSerial(const QByteArray& reply);
  void readHumanSerialAgain();
  // The 16 bytes of a human-readable serial number read, kept as what the unit holds; nothing when the reply is not
  // one, and the run has failed with `failure`.
  std::optional<QByteArray> humanSerialIn(const QByteArray& reply, const QString& failure);
  void gotHumanSerialAgain(const QByteArray& reply);
  void checkUnitType();
  // checkVersions
  void checkVersions();
  void gotRelayVersion(const QByteArray& reply);
  void askDisplayVersion();
  void gotDisplayVersion(const QByteArray& reply);
  bool versionSupported(const QString& processor, const QByteArray& reply);
  // refreshDisplayCode
  void refreshDisplayCode();
  void sendCodeBlock();
  void gotCodeBlockAck(const QByteArray& reply);
  void leaveBootloader();
  void bootloaderLeft();
  // writeUnitId and the memory writes
  void writeUnitId();
  void gotUnitId(const QByteArray& reply);
  void idSettle();
  void writeMemory();
  void gotMemoryEcho(const QByteArray& reply);
  void complete();

  quint8 relayAddress() const { return quint8(unitAddress_); }
  quint8 displayAddress() const { return quint8(unitAddress_ + serial::address::DisplayOffset); }
  quint8 recordDisplayAddress() const;

  SerialLink& link_;
  SerialPort& port_;
  LineOwner& owner_;
  PortSelection& ports_;
  const Clock& clock_;
  ProgrammingLog log_;
  InstanceSerialFile output_;
  std::unique_ptr<Timer> replyTimer_;
  std::unique_ptr<Timer> pauseTimer_;

  bool busy_ = false;
  QString logText_ = QStringLiteral("Log");
  std::optional<QString> openLine_;  // the label's last line, not yet announced final
  bool logProblemShown_ = false;
  bool lineLost_ = false;  // the unit's port went away during this run
  RunOutcome outcome_;     // of the run under way
  struct StepEntry {
    RunStep step;
    Step run;
  };
  QList<StepEntry> steps_;
  qsizetype step_ = 0;
  Then awaiting_ = nullptr;
  Step afterPause_ = nullptr;
  QByteArray request_;  // the last request sent, as built

  // The record as the grid showed it when the run started.
  production::RecordCheck record_;
  int recordNumber_ = 0;
  qint16 recordUnitId_ = 0;
  QList<production::MemoryWrite> writes_;
  qsizetype write_ = 0;
  int codeBlock_ = 0;

  std::array<qint16, 4> relaySerialBytes_{};
  QByteArray relaySerialRaw_;
  qint16 unitIdByte_ = 0;
  qint16 unitAddress_ = 0;
  QByteArray expectedSerial_;
  QString expectedModel_;
};

}  // namespace strovane
