#pragma once

#include "cli/command.h"
#include "cli/port_argument.h"
#include "upload/firmware_upload.h"

#include <chrono>
#include <memory>

namespace strovane {
class Timer;
}

namespace strovane::cli {

// `strovane upload relay|display`: the window's serial upload, with the technician's steps around it. The image is
// checked before the port is opened; then the unit is polled, a running processor is sent into its bootloader
// (Bootload), the bootloader's report is waited for (Poll Start again), the image goes block by block (Upload), and
// once every block has been acknowledged the processor is let out of its bootloader (Bootload again). The display's
// bootloader hears only 9600 baud: for it the line is set to 9600 once the display has been asked to enter it, or
// when the display is not heard at the working speed (it may be in its bootloader already).
class UploadCommand : public Command {
  Q_OBJECT
 public:
  // How long the unit has to show the processor, running or in its bootloader ...
  static constexpr std::chrono::milliseconds LookTimeout{3000};
  // ... and the processor to report its bootloader once asked to enter it.
  static constexpr std::chrono::milliseconds BootloaderTimeout{3000};
  // The last message has this long to leave and be taken in before the port closes (closing gives the port back the
  // settings it was found with, the line speed among them).
  static constexpr std::chrono::milliseconds CloseGap{200};

  explicit UploadCommand(const CommandContext& context, QObject* parent = nullptr);
  ~UploadCommand() override;

  void start() override;
  void interrupt() override;

 private:
  enum class Stage { Looking, LookingSlow, Entering, Sending, Done };

  void onPanelsChanged();
  void timedOut();
  void poll(std::chrono::milliseconds timeout);
  void slowDown();
  void sendImage();
  void onProgress(Processor processor, int sent, int total);
  void onUploaded(const UploadOutcome& outcome);
  void toggleBootloader();
  void end(ExitCode code, const QString& text, QJsonObject figures = {});
  void closeAndFinish();
  QString processorTitle() const;

  std::unique_ptr<Timer> stageTimeout_;
  Stage stage_ = Stage::Looking;
  PortChoice port_;
  bool portLost_ = false;
  bool interrupted_ = false;
  struct Result {
    ExitCode code = ExitCode::Failed;
    QString text;
    QJsonObject figures;
  } result_;
};

}  // namespace strovane::cli
