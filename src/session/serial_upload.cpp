#include "session/serial_upload.h"

#include "platform/serial_port.h"
#include "platform/timer.h"
#include "serial/panel_commands.h"
#include "serial/port_selection.h"
#include "serial/processor_panels.h"
#include "serial/protocol.h"

namespace strovane {

SerialUpload::SerialUpload(FirmwareUpload& blocks, ProcessorPanels& panels, PanelCommands& commands,
                           PortSelection& ports, SerialPort& port, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      blocks_(blocks),
      panels_(panels),
      commands_(commands),
      ports_(ports),
      stageTimeout_(timers.createSingleShot(LookTimeout)) {
  connect(stageTimeout_.get(), &Timer::timeout, this, &SerialUpload::onTimeout);
  connect(&panels_, &ProcessorPanels::changed, this, &SerialUpload::onPanelsChanged);
  connect(&port, &SerialPort::vanished, this, &SerialUpload::onPortVanished);
  connect(&blocks_, &FirmwareUpload::progress, this, [this](Processor p, int sent, int total) {
    if (stage_ == Stage::Sending)
      Q_EMIT progress(p, sent, total);
  });
  connect(&blocks_, &FirmwareUpload::finished, this, &SerialUpload::onUploaded);
}

SerialUpload::~SerialUpload() = default;

bool SerialUpload::start(const Request& request) {
  if (running())
    return false;
  request_ = request;
  wholeProcedure_ = true;
  interrupted_ = false;
  enter(Stage::Looking);
  poll(LookTimeout);
  return true;
}

bool SerialUpload::sendImage(Processor processor, const QString& image) {
  if (running() && stage_ == Stage::Sending)
    return false;
  if (!running()) {
    request_ = {processor, image, 0, false};
    wholeProcedure_ = false;
    interrupted_ = false;
  }
  stageTimeout_->stop();
  enter(Stage::Sending);
  if (!blocks_.start({processor, panels_.ids().id(processor), request_.image})) {
    // An upload that could not start has ended with its outcome already (the line held, the image refused) or was
    // already under way; either way this procedure has nothing to wait for.
    if (stage_ == Stage::Sending && !blocks_.running())
      enter(Stage::Idle);
    return false;
  }
  return true;
}

void SerialUpload::enter(Stage stage) {
  stage_ = stage;
  Q_EMIT stageChanged(stage);
}

void SerialUpload::poll(std::chrono::milliseconds timeout) {
  stageTimeout_->start(timeout);
  commands_.startPolling();
}

void SerialUpload::onPanelsChanged() {
  const PanelState& panel = panels_.panel(request_.processor);
  switch (stage_) {
    case Stage::Looking:
    case Stage::LookingSlow:
      if (panel.mode == ProcessorMode::Bootloader) {
        sendImage(request_.processor, request_.image);
      } else if (panel.mode == ProcessorMode::Running) {
        Q_EMIT foundRunning(request_.processor);
        enter(Stage::EnteringBootloader);
        toggleBootloader();
        if (request_.processor == Processor::Display)
          ports_.reopenAt(LineUser::Technician, serial::bootloader::DisplayBaud);
        poll(BootloaderTimeout);
      }
      return;
    case Stage::EnteringBootloader:
      if (panel.mode == ProcessorMode::Bootloader) {
        sendImage(request_.processor, request_.image);
      } else if (panel.mode == ProcessorMode::Running) {
        // A status the processor sent before it left for its bootloader, read late: the panels answer it by asking
        // its version, which stops the polling. The polling starts again once that request has gone out.
        QMetaObject::invokeMethod(this, [this] {
          if (stage_ == Stage::EnteringBootloader)
            commands_.startPolling();
        }, Qt::QueuedConnection);
      }
      return;
    case Stage::Idle:
    case Stage::Sending:
      return;
  }
}

void SerialUpload::onTimeout() {
  switch (stage_) {
    case Stage::Looking:
      // A display not heard at the working speed may be waiting in its bootloader, which hears only 9600 baud.
      if (request_.processor == Processor::Display && request_.workingBaud != serial::bootloader::DisplayBaud) {
        enter(Stage::LookingSlow);
        ports_.reopenAt(LineUser::Technician, serial::bootloader::DisplayBaud);
        poll(LookTimeout);
        return;
      }
      [[fallthrough]];
    case Stage::LookingSlow:
      end(Ending::NotAnswering);
      return;
    case Stage::EnteringBootloader:
      end(Ending::BootloaderNotReported);
      return;
    case Stage::Idle:
    case Stage::Sending:
      return;
  }
}

// During the blocks the upload's own outcome says that the port closed under it; before them, nothing else would.
void SerialUpload::onPortVanished() {
  if (running() && stage_ != Stage::Sending)
    end(Ending::PortLost);
}

void SerialUpload::onUploaded(const UploadOutcome& outcome) {
  if (stage_ != Stage::Sending)
    return;
  if (!outcome.completed) {
    end(interrupted_ ? Ending::Interrupted : Ending::UploadFailed, outcome);
    return;
  }
  // Out of the bootloader: the processor runs what it has just been given.
  if (wholeProcedure_ && request_.leaveBootloader)
    toggleBootloader();
  end(Ending::Uploaded, outcome);
}

void SerialUpload::toggleBootloader() {
  if (request_.processor == Processor::Relay)
    commands_.toggleRelayBootloader();
  else
    commands_.toggleDisplayBootloader();
}

void SerialUpload::interrupt() {
  if (!running())
    return;
  interrupted_ = true;
  if (stage_ == Stage::Sending && blocks_.running()) {
    blocks_.interrupt();  // ends through onUploaded
    return;
  }
  end(Ending::Interrupted);
}

void SerialUpload::end(Ending ending, std::optional<UploadOutcome> upload) {
  const std::chrono::milliseconds waited = stageTimeout_->interval();
  stageTimeout_->stop();
  stage_ = Stage::Idle;
  if (upload)
    upload->processor = request_.processor;
  const Outcome outcome{ending, request_.processor, std::move(upload), waited};
  Q_EMIT stageChanged(Stage::Idle);
  Q_EMIT finished(outcome);
}

}  // namespace strovane

#include "moc_serial_upload.cpp"
