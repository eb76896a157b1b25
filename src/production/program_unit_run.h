#pragma once

#include "production/instance_serial_file.h"
#include "production/memory_writes.h"
#include "production/programming_log.h"
#include "production/record_check.h"
#include "platform/clock.h"
#include "production/run_step.h"
#include "serial/line_owner.h"
#include "serial/processor_identity.h"
#include "serial/protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace strovane {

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
  // Several runs write to these at once (a station's slots): each run's log line goes to the log whole.
  ProgrammingLog::Lines logLines = ProgrammingLog::Lines::AsTheyGo;
};

// What a run is asked to program: the record as the record editor checked it (defaults filled in), its number
// in the file (from 1, as the log numbers it; 0 when none is chosen), and the unit's serial port.
struct RunRequest {
  production::RecordCheck record;
  int recordNumber = 0;
  QString devicePath;  // empty: no port chosen
  // The run stops before its first write to the unit's identity (the unit ID, then the memory) and asks leave to
  // write (leaveToWriteNeeded()), as a run under a claim of the record store does; given leave, it writes each part
  // of the identity only before the deadline of its leave (setWriteDeadline()).
  bool askBeforeWriting = false;
};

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
  NoLeaveToWrite,   // stopped before writing the unit: its record's claim was lost, or could not be confirmed
  LeaseRanOut,      // stopped while writing the unit: its claim ran out or was lost, and the unit holds part of it
};

// How a run ended. A run that could not start (no port, the line held by an upload, a log that cannot be opened)
// sent nothing to the unit.
struct RunOutcome {
  bool completed = false;       // the unit programmed and recorded in the output file
  bool unitProgrammed = false;  // every write echoed: the unit holds the record, whatever became of the output file
  bool sentAnything = false;
  bool identitySent = false;    // the unit was sent the record's first identity write (the unit ID)
  RunStep stoppedAt = RunStep::Start;  // Complete when completed
  RunFailure failure = RunFailure::None;
  int recordNumber = 0;
  QString text;     // the log label's last line: "PROGRAMMING COMPLETE", or why the run stopped
  QString logLine;  // the run's line in the programming log as written, without its leading line ends
  UnitFacts unit;
};

// Program Unit: programs the unit on the serial line from a record, step by step, and stops at the first step that
// fails. A run is a plan: a table of rows (a request and the answer it wants, what a good answer teaches, what a
// missing or wrong one means; fixed waits), run in order by one small engine. Each row sends and returns; the unit's
// reply (the first good one after the request) or the reply time-out moves the run on, and the fixed waits are
// single-shot timer steps, so the window stays responsive and nothing of a run is left on the stack when the window
// closes. A reply counts only when it is of the kind the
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
  // An identity write is sent only this long before the deadline of the run's leave at the latest: the bytes reach
  // the unit well within it.
  static constexpr std::chrono::milliseconds WriteMargin{500};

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
  // A run that asked leave to write (RunRequest::askBeforeWriting) goes on writing.
  void allowWrites();
  // Until when (on the boot clock) the run may send a write of the unit's identity: a run given leave with a deadline
  // checks it before each such write, and once it has passed (less WriteMargin) writes nothing more: "Stopped: this
  // bench's claim on record N ran out while the unit was being written; the unit holds part of the record."
  void setWriteDeadline(Clock::Boot::time_point deadline);
  // The leave is gone (the claim lost, or the record resolved by a person): as a deadline passed.
  void endWriteLeave();
  // Stops a run that has not been given leave to write, before it writes anything to the unit's identity: "Nothing
  // was written to the unit: <why>". False (and the run goes on) once it has leave: half a unit is worse than a
  // whole one.
  bool stopBeforeWriting(const QString& why);

  bool busy() const { return busy_; }
  // The run waits for leave to write.
  bool waitingForLeave() const { return atGate_; }
  // What the run's log label (lblLog) shows.
  const QString& logText() const { return logText_; }

  // Where the run stands: waiting for the reply to its last request, or in a fixed wait.
  bool awaitingReply() const { return awaiting_; }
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
  // The run is about to write the identity of `unit` (as the run read it) and waits for allowWrites() or
  // stopBeforeWriting().
  void leaveToWriteNeeded(const strovane::UnitFacts& unit);

 private:
  // How a run that has begun ends: its kind, the label's last line, and how its programming log line ends. Every end
  // of a run goes through finish(), where the log line's contract is kept.
  enum class LogEnd {
    Line,      // the text, then CR LF
    Piece,     // the text as it is, no line end (a display code block refused)
    Nothing,   // the line stays as the steps left it (a firmware version not supported)
  };
  struct Ending {
    RunFailure failure = RunFailure::Unit;
    QString label;
    QString logText;
    LogEnd logEnd = LogEnd::Line;
    bool backToWorkingSpeed = false;  // the line is set to 115200 baud again for the next run
  };
  // What the run has learnt of the unit and takes from the record, from which the requests are built (pure
  // functions of these facts) and the rows that apply are chosen.
  struct RunFacts {
    QByteArray relaySerial;        // 4 bytes, as the relay gave them
    qint16 unitIdByte = 0;         // the unit ID byte the relay holds
    qint16 unitAddress = 0;        // the relay's bus address for it
    qint16 unitIdToWrite = 0;      // the record's unit ID as the unit stores it (0x61 for a master)
    QByteArray expectedHuman;      // the human-readable serial number the relay serial calls for; empty: none
    QString expectedModel;
    bool displayMissing = false;   // the display did not answer at the working speed
    bool rewriteHuman = false;     // the human-readable serial number held is not the one called for
    QList<production::MemoryWrite> writes;  // the record's memory writes, in order
    quint8 relayAddress() const { return quint8(unitAddress); }
    quint8 displayAddress() const { return quint8(unitAddress + serial::address::DisplayOffset); }
    quint8 recordDisplayAddress() const;
  };
  // One row of the run's plan: a request and the answer it wants (Ask), a request without one (Tell), a fixed wait
  // (Wait), the line set to another speed (Speed), work of the program's own (Act), or the wait for leave to write
  // (Gate). A row applies only when its condition (if any) holds. What a good answer teaches (take) and what a
  // missing or wrong one means (noAnswer, or else the row's failure words) are the row's; an Ending ends the run.
  struct Row {
    enum class Kind { Ask, Tell, Wait, Speed, Act, Gate };
    using Request = QByteArray (*)(const RunFacts& facts, int index);
    using Take = std::optional<Ending> (ProgramUnitRun::*)(const QByteArray& reply, int index);
    using NoAnswer = std::optional<Ending> (ProgramUnitRun::*)(int index);
    using Work = std::optional<Ending> (ProgramUnitRun::*)();
    using Condition = bool (*)(const RunFacts& facts);

    RunStep step = RunStep::Start;
    Kind kind = Kind::Act;
    Request request = nullptr;  // Ask, Tell
    int index = 0;              // which display code block, which memory write
    int answerSize = 0;         // Ask: a good answer's size (0: any)
    Take take = nullptr;        // Ask: learns from a good answer
    NoAnswer noAnswer = nullptr;  // Ask: none, or of another size; null: fails with `failure`
    QString failure{};          // Ask: the words a missing answer fails with, on the label and in the log
    std::chrono::milliseconds wait{0};  // Wait
    qint32 baud = 0;            // Speed
    Work work = nullptr;        // Act
    Condition when = nullptr;   // null: always
    bool writesIdentity = false;  // sends a part of the record's identity to the unit
  };
  // The plan of every run, built once.
  static const QList<Row>& plan();

  // The engine: runs the plan's next row; an answer (or its absence) moves it on.
  void runNext();
  void enterStep(RunStep step);
  void answered(const QByteArray& reply);
  void send(const QByteArray& payload);
  // The Ending of a run whose leave to write ran out before the identity write it is about to send.
  std::optional<Ending> leaveRanOut() const;
  // Closes the port and opens it again at another line speed; the Ending when it will not open.
  std::optional<Ending> reopenAt(qint32 baud);
  static Ending failed(const QString& text);
  // The one way a begun run ends short of complete, and the way it completes.
  void finish(const Ending& ending);
  void complete();
  void end(bool completed);
  // Ends a run that could not start: nothing was sent, and the line is the technician's again.
  void refuse(RunFailure failure, const QString& text);
  // A failure text with, when the unit's port went away under the run, the reason.
  QString withLoss(const QString& text) const;

  // The log label and the programming log.
  void setLabel(const QString& text);  // the log label afresh
  void show(const QString& line);      // a new line on the log label
  void lineFinal();                    // the label's last line will not change
  void logPiece(const QString& text);
  void logLine(const QString& text);
  void closeLog();

  // What the answers teach.
  std::optional<Ending> takeRelayIdentity(const QByteArray& reply, int);
  std::optional<Ending> takeDisplaySerial(const QByteArray& reply, int);
  std::optional<Ending> displaySerialMissing(int);
  std::optional<Ending> takeBootloaderProbe(const QByteArray& reply, int);
  std::optional<Ending> bootloaderProbeUnanswered(int);
  std::optional<Ending> takeHumanSerial(const QByteArray& reply, int);
  std::optional<Ending> takeHumanSerialAgain(const QByteArray& reply, int);
  std::optional<Ending> checkUnitType();
  std::optional<Ending> takeVersion(const QByteArray& reply, int processor);
  std::optional<Ending> takeCodeBlockAck(const QByteArray& reply, int block);
  std::optional<Ending> codeBlockUnanswered(int block);
  std::optional<Ending> displayCodeUpdated();
  std::optional<Ending> takeUnitId(const QByteArray& reply, int);
  std::optional<Ending> takeMemoryEcho(const QByteArray& reply, int write);
  std::optional<Ending> memoryWriteUnanswered(int write);
  std::optional<Ending> completeRun();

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
  QString lastLine_;  // the line the run showed last: how it ended, in words
  std::optional<QString> openLine_;  // the label's last line, not yet announced final
  bool logProblemShown_ = false;
  bool lineLost_ = false;  // the unit's port went away during this run
  RunOutcome outcome_;     // of the run under way
  qsizetype next_ = 0;     // the row of the plan to run next
  bool awaiting_ = false;  // an Ask row waits for its answer
  bool atGate_ = false;         // waiting for leave to write
  bool writesAllowed_ = false;  // given leave to write (or never asked)
  std::optional<Clock::Boot::time_point> writeDeadline_;  // none: the leave has none
  QByteArray request_;     // the last request sent, as built

  // The record as the grid showed it when the run started.
  production::RecordCheck record_;
  int recordNumber_ = 0;
  RunFacts facts_;
};

}  // namespace strovane
