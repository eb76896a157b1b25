#pragma once

#include "platform/block_outcome.h"
#include "platform/progress_estimate.h"
#include "serial/line_owner.h"
#include "serial/processor_identity.h"
#include "upload/firmware_image.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class DiagnosticLine;
class Clock;
class ProcessorPanels;
class SerialLink;
class SerialPort;
class Timer;

// What an upload is asked to do: which processor, named by the serial number its bootloader reported, and which
// image (empty: the processor's image found in the image folders, as the Upload buttons send it).
struct UploadRequest {
  Processor processor = Processor::Display;
  QByteArray targetId;  // the 4 bytes every block message carries and every acknowledgement echoes
  QString imagePath;
};

// How an upload to a processor ended: completed (every block acknowledged) or where it stopped, and what the operator
// is told ("Error writing to unit" and why).
struct UploadOutcome : BlockOutcome {
  Processor processor = Processor::Display;
};

// An image checked for an upload: usable, or the refusal the operator is shown.
struct CheckedImage {
  std::optional<FirmwareImage> image;
  QString path;
  QString title;
  QString text;
};

// Serial firmware upload to one processor's bootloader: start() checks the image and arms the block sender; the
// sender sends one block per run, each run started by the acknowledgement of the block before (through onReply) or
// by the one-second tick of replyTimer, which is the reply time-out. There are no retries: the first missing
// or negative acknowledgement ends the upload. The upload holds the serial line from its first message to its end,
// and ends with an UploadOutcome.
class FirmwareUpload : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds ReplyTimeout{1000};

  struct Target {
    Processor processor;
    QString fileName;      // in the image folder
    char letter;           // expected at header offset 13
    quint8 address;        // the bootloader's address
    QString wrongFileSentence;
  };
  static const Target& target(Processor processor);

  // The image an upload of this request would send, checked whole; the folders are searched when the request
  // names no path.
  static CheckedImage checkImage(const UploadRequest& request, const QStringList& imageFolders);

  // replyTimer: the 1000 ms reply time-out, owned here. imageFolders: where the images are looked for, in
  // order (the program's own folder, then the user's firmware folder). clock: for the rate and the time left.
  FirmwareUpload(SerialLink& link, SerialPort& port, LineOwner& owner, ProcessorPanels& panels,
                 DiagnosticLine& diagnostics, std::unique_ptr<Timer> replyTimer, QStringList imageFolders,
                 const Clock& clock, QObject* parent = nullptr);
  ~FirmwareUpload() override;

  // Takes the line, stops the poll and checks the image; true when the block sender is armed. An image that is
  // refused, or a line another holds, ends at once with finished(). Ignored (false, no outcome) while an upload
  // runs.
  bool start(const UploadRequest& request);

  // A good reply has arrived. A block acknowledgement runs a waiting sender now; other traffic (a poll status
  // still on its way when polling was stopped) is not an answer to a block and leaves it waiting.
  void onReply(const QByteArray& payload);

  // sendNextBlock: one run of the block sender.
  void sendNextBlock();
  // Stops an upload under way from outside (the command line's Ctrl-C); it ends as a failed one, saying where.
  void interrupt();

  bool running() const { return image_.has_value(); }
  Timer& replyTimer() { return *replyTimer_; }
  // Blocks sent in this upload; 0 when none is outstanding.
  qint16 blockNumber() const { return blockNumber_; }
  qint16 displayBlockCount() const { return displayBlockCount_; }
  qint16 relayBlockCount() const { return relayBlockCount_; }
  // The rate and the time left of the latest upload.
  const ProgressEstimate& estimate() const { return estimate_; }

 Q_SIGNALS:
  // The image passed its checks and the block sender is armed.
  void started(strovane::Processor processor);
  // After each block sent; the window shows it on a progress bar.
  void progress(strovane::Processor processor, int sent, int total);
  // The upload has ended, completed or not, or was refused before it began; the line is the technician's again.
  void finished(const strovane::UploadOutcome& outcome);

 private:
  void refuse(Processor processor, BlockOutcome::Stop stop, const QString& title, const QString& text);
  void fail(BlockOutcome::Stop stop, const QString& title, const QString& text);
  void end(BlockOutcome::Stop stop, const QString& title = {}, const QString& text = {});
  qint16& blockCount();

  SerialLink& link_;
  SerialPort& port_;
  LineOwner& owner_;
  ProcessorPanels& panels_;
  DiagnosticLine& diagnostics_;
  std::unique_ptr<Timer> replyTimer_;
  QStringList imageFolders_;
  const Clock& clock_;
  ProgressEstimate estimate_;
  Processor processor_ = Processor::Display;
  std::optional<FirmwareImage> image_;
  qint16 blockNumber_ = 0;
  qint16 displayBlockCount_ = 0;
  qint16 relayBlockCount_ = 0;
  QByteArray blockHead_;        // address, 0x16 and the target: every block message starts so
  QByteArray acknowledgement_;  // the latest acknowledgement since the last block went out
};

}  // namespace strovane
