#pragma once

#include "platform/progress_estimate.h"
#include "serial/processor_identity.h"
#include "upload/firmware_image.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class DiagnosticLine;
class Clock;
class Dialogs;
class ProcessorPanels;
class SerialLink;
class SerialPort;
class Timer;

// Serial firmware upload to one processor's bootloader: the Upload click checks the image beside the program and
// arms the block sender; the sender sends one block per run, each run started by the acknowledgement of the
// block before (through onReply) or by the one-second tick of timSendFirmware, which is the reply time-out.
// There are no retries: the first missing or negative acknowledgement ends the upload with a message.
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

  // timSendFirmware: the 1000 ms reply time-out, owned here. imageFolders: where the images are looked for, in
  // order (the program's own folder, then the user's firmware folder). clock: for the rate and the time left.
  FirmwareUpload(SerialLink& link, SerialPort& port, ProcessorPanels& panels, Dialogs& dialogs,
                 DiagnosticLine& diagnostics, std::unique_ptr<Timer> timSendFirmware, QStringList imageFolders,
                 const Clock& clock, QObject* parent = nullptr);
  ~FirmwareUpload() override;

  // CommandDisplayUpload_Click / CommandRelayUpload_Click. Ignored while an upload runs.
  void uploadClick(Processor processor);

  // A good reply has arrived. A block acknowledgement runs a waiting sender now; other traffic (a poll status
  // still on its way when polling was stopped) is not an answer to a block and leaves it waiting.
  void onReply(const QByteArray& payload);

  // timSendFirmware_Timer: one run of the block sender.
  void timSendFirmware_Timer();

  bool running() const { return image_.has_value(); }
  Timer& timer() { return *timSendFirmware_; }
  // Blocks sent in this upload; 0 when none is outstanding.
  qint16 BlockNumber() const { return blockNumber_; }
  qint16 DisplayBlockCount() const { return displayBlockCount_; }
  qint16 RelayBlockCount() const { return relayBlockCount_; }
  const QByteArray& UploadAddress() const { return uploadAddress_; }
  const QByteArray& UploadTargetID() const { return uploadTargetId_; }
  // The rate and the time left of the latest upload.
  const ProgressEstimate& estimate() const { return estimate_; }

 Q_SIGNALS:
  // The image passed its checks and the block sender is armed.
  void started(strovane::Processor processor);
  // After each block sent; the window shows it on a progress bar.
  void progress(strovane::Processor processor, int sent, int total);
  // The upload has ended: completed (last acknowledgement judged) or failed.
  void finished(strovane::Processor processor, bool completed);

 private:
  void fail(const QString& title, const QString& text);
  void end(bool completed);
  qint16& blockCount();

  SerialLink& link_;
  SerialPort& port_;
  ProcessorPanels& panels_;
  Dialogs& dialogs_;
  DiagnosticLine& diagnostics_;
  std::unique_ptr<Timer> timSendFirmware_;
  QStringList imageFolders_;
  const Clock& clock_;
  ProgressEstimate estimate_;
  Processor processor_ = Processor::Display;
  std::optional<FirmwareImage> image_;
  qint16 blockNumber_ = 0;
  qint16 displayBlockCount_ = 0;
  qint16 relayBlockCount_ = 0;
  QByteArray uploadAddress_;
  QByteArray uploadTargetId_;
  QByteArray acknowledgement_;  // the latest acknowledgement since the last block went out
};

}  // namespace strovane
