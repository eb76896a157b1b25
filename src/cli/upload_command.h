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
  // The last message has this long to leave and be taken in before the port closes (closing gives the port back the
  // settings it was found with, the line speed among them).
  static constexpr std::chrono::milliseconds CloseGap{200};

  explicit UploadCommand(const CommandContext& context, QObject* parent = nullptr);
  ~UploadCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void onFoundRunning(Processor processor);
  void onStage(SerialUpload::Stage stage);
  void onFinished(const SerialUpload::Outcome& outcome);
  void end(ExitCode code, const QString& text, QJsonObject figures = {});
  void closeAndFinish();
  QString processorTitle() const;

  std::unique_ptr<Timer> closeGap_;
  PortChoice port_;
  bool ending_ = false;
  struct Result {
    ExitCode code = ExitCode::Failed;
    QString text;
    QJsonObject figures;
  } result_;
};

}  // namespace strovane::cli
