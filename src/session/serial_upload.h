#pragma once

#include "serial/processor_identity.h"
#include "upload/firmware_upload.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class PanelCommands;
class PortSelection;
class ProcessorPanels;
class SerialPort;
class Timer;
class TimerFactory;

// The serial firmware upload to one processor, held once for both faces. The whole procedure: the unit is polled, a
// running processor is sent into its bootloader (Bootload), its bootloader's report is waited for (Poll Start
// again), the image goes block by block, and once every block has been acknowledged the processor is let out of its
// bootloader (Bootload again). The display's bootloader hears only 9600 baud: for it the line is set to 9600 once the
// display has been asked to enter it, or when the display is not heard at the working speed (it may be in its
// bootloader already). The window leaves the bootloader's entry and exit to the technician's Bootload button, and
// its Upload button takes the procedure's one step, sendImage(). The port is the caller's to open and close.
class SerialUpload : public QObject {
  Q_OBJECT
 public:
  // How long the unit has to show the processor, running or in its bootloader ...
  static constexpr std::chrono::milliseconds LookTimeout{3000};
  // ... and the processor to report its bootloader once asked to enter it.
  static constexpr std::chrono::milliseconds BootloaderTimeout{3000};

  enum class Stage {
    Idle,
    Looking,             // polling for the processor at the working speed
    LookingSlow,         // the display, at its bootloader's 9600 baud
    EnteringBootloader,  // asked to enter it, waiting for its bootloader's report
    Sending,
  };
  enum class Ending {
    Uploaded,               // every block acknowledged (and the processor let out of its bootloader when asked to)
    NotAnswering,           // the processor was not heard, running or in its bootloader
    BootloaderNotReported,  // asked to enter its bootloader, it did not report it
    UploadFailed,           // the block sender stopped: `upload` says where and why
    PortLost,               // the port went away before the blocks
    Interrupted,
  };
  struct Outcome {
    Ending ending = Ending::Interrupted;
    Processor processor = Processor::Relay;
    std::optional<UploadOutcome> upload;  // the blocks; none when the block sender never began
    std::chrono::milliseconds waited{0};  // NotAnswering, BootloaderNotReported: how long it was waited for
    bool completed() const { return ending == Ending::Uploaded; }
  };
  struct Request {
    Processor processor = Processor::Relay;
    QString image;  // empty: the processor's image found in the image folders
    qint32 workingBaud = 0;  // the line speed the port was opened at
    bool leaveBootloader = true;
  };

  // `blocks` sends the image; the panels tell what the processor says of itself; the commands poll and send it into
  // and out of its bootloader; the port selection sets the display's 9600 baud; `port` going away ends it.
  SerialUpload(FirmwareUpload& blocks, ProcessorPanels& panels, PanelCommands& commands, PortSelection& ports,
               SerialPort& port, TimerFactory& timers, QObject* parent = nullptr);
  ~SerialUpload() override;

  // The whole procedure on the open port; false (nothing done) while one runs.
  bool start(const Request& request);
  // The one step of the window's Upload button: the processor's bootloader has reported itself; the image goes to it.
  bool sendImage(Processor processor, const QString& image = {});
  // Stops the procedure under way; it ends Interrupted (or UploadFailed mid-transfer, saying where).
  void interrupt();
  bool running() const { return stage_ != Stage::Idle; }
  Stage stage() const { return stage_; }

 Q_SIGNALS:
  void stageChanged(strovane::SerialUpload::Stage stage);
  // The processor was found running and is being sent into its bootloader.
  void foundRunning(strovane::Processor processor);
  void progress(strovane::Processor processor, int sent, int total);
  void finished(const strovane::SerialUpload::Outcome& outcome);

 private:
  void enter(Stage stage);
  void poll(std::chrono::milliseconds timeout);
  void onPanelsChanged();
  void onTimeout();
  void onPortVanished();
  void onUploaded(const UploadOutcome& outcome);
  void toggleBootloader();
  void end(Ending ending, std::optional<UploadOutcome> upload = std::nullopt);

  FirmwareUpload& blocks_;
  ProcessorPanels& panels_;
  PanelCommands& commands_;
  PortSelection& ports_;
  std::unique_ptr<Timer> stageTimeout_;
  Stage stage_ = Stage::Idle;
  Request request_;
  bool wholeProcedure_ = false;
  bool interrupted_ = false;
};

}  // namespace strovane
