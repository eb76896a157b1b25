#pragma once

#include "cli/command.h"
#include "cli/port_argument.h"
#include "session/serial_upload.h"

#include <chrono>
#include <memory>

namespace strovane {
class Timer;
}

namespace strovane::cli {

// `strovane upload relay|display`: the session's serial upload, the whole procedure (the processor sent into its
// bootloader, the image, and out again). The image is checked before the port is opened; the port is opened at the
// speed asked for and closed at the end. This command renders the procedure's events and its outcome.
class UploadCommand : public Command {
  Q_OBJECT
 public:
  explicit UploadCommand(const CommandContext& context, QObject* parent = nullptr);
  ~UploadCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void onFoundRunning(Processor processor);
  void onStage(SerialUpload::Stage stage);
  void onFinished(const SerialUpload::Outcome& outcome);
  void end(ExitCode code, const QString& text, QJsonObject figures = {});
  QString processorTitle() const;

  PortChoice port_;
  bool ending_ = false;
};

}  // namespace strovane::cli
