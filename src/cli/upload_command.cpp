#include "cli/upload_command.h"

#include "cli/unit_port.h"
#include "platform/timer.h"
#include "serial/protocol.h"
#include "session/unit_session.h"

#include <QFileInfo>

namespace strovane::cli {

UploadCommand::UploadCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), stageTimeout_(session.platform.timers.createSingleShot(LookTimeout)) {
  connect(stageTimeout_.get(), &Timer::timeout, this, &UploadCommand::timedOut);
}

UploadCommand::~UploadCommand() = default;

QString UploadCommand::processorTitle() const {
  return invocation.processor == Processor::Relay ? QStringLiteral("Relay") : QStringLiteral("Display");
}

void UploadCommand::start() {
  // The image first: a bad one is refused before the unit hears anything.
  const CheckedImage image =
      FirmwareUpload::checkImage({invocation.processor, {}, invocation.image}, session.platform.imageFolders());
  if (!image.image) {
    const bool missing = image.path.isEmpty() || !QFileInfo(image.path).isFile();
    finish(missing ? ExitCode::PortOrFile : ExitCode::BadInput, image.title + QStringLiteral(": ") + image.text);
    return;
  }
  const OpenedPort opened = openUnitPort(session, invocation.port, invocation.baud);
  if (!opened.port) {
    finish(ExitCode::PortOrFile, opened.problem);
    return;
  }
  port_ = *opened.port;
  // During the upload its own outcome says that the port closed under it; before it, nothing else would.
  connect(&session.platform.serialPort, &SerialPort::vanished, this, [this] {
    portLost_ = true;
    if (stage_ != Stage::Sending && stage_ != Stage::Done)
      end(ExitCode::PortOrFile, QStringLiteral("The serial port ") + port_.name +
                                    QStringLiteral(" went away (unplugged, or switched off)."));
  });
  connect(&session.panels, &ProcessorPanels::changed, this, &UploadCommand::onPanelsChanged);
  connect(&session.upload, &FirmwareUpload::progress, this, &UploadCommand::onProgress);
  connect(&session.upload, &FirmwareUpload::finished, this, &UploadCommand::onUploaded);
  stage_ = Stage::Looking;
  poll(LookTimeout);
}

void UploadCommand::poll(std::chrono::milliseconds timeout) {
  stageTimeout_->start(timeout);
  session.commands.startPolling();
}

void UploadCommand::onPanelsChanged() {
  const PanelState& panel = session.panels.panel(invocation.processor);
  switch (stage_) {
    case Stage::Looking:
    case Stage::LookingSlow:
      if (inBootloader(panel)) {
        sendImage();
      } else if (running(panel)) {
        out.say(processorTitle() + QStringLiteral(" processor runs (") + panel.status +
                (panel.versionKnown() ? QStringLiteral(", ") + panel.version : QString()) +
                QStringLiteral("): sending it into its bootloader."));
        out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("entering bootloader")}});
        stage_ = Stage::Entering;
        toggleBootloader();
        if (invocation.processor == Processor::Display)
          session.ports.reopenAt(LineUser::Technician, serial::bootloader::DisplayBaud);
        poll(BootloaderTimeout);
      }
      break;
    case Stage::Entering:
      if (inBootloader(panel))
        sendImage();
      break;
    case Stage::Sending:
    case Stage::Done:
      break;
  }
}

void UploadCommand::slowDown() {
  stage_ = Stage::LookingSlow;
  session.ports.reopenAt(LineUser::Technician, serial::bootloader::DisplayBaud);
  poll(LookTimeout);
}

void UploadCommand::timedOut() {
  const QString seconds = QString::number(stageTimeout_->interval().count() / 1000);
  switch (stage_) {
    case Stage::Looking:
      // A display not heard at the working speed may be waiting in its bootloader, which hears only 9600 baud.
      if (invocation.processor == Processor::Display && invocation.baud != serial::bootloader::DisplayBaud) {
        slowDown();
        return;
      }
      [[fallthrough]];
    case Stage::LookingSlow:
      end(ExitCode::Unit, QStringLiteral("The ") + processorName(invocation.processor) +
                              QStringLiteral(" processor did not answer on ") + port_.name + QStringLiteral(" within ") +
                              seconds + QStringLiteral(" seconds: is the unit switched on and connected?"));
      return;
    case Stage::Entering:
      end(ExitCode::Unit, QStringLiteral("The ") + processorName(invocation.processor) +
                              QStringLiteral(" processor did not report its bootloader within ") + seconds +
                              QStringLiteral(" seconds of being asked to enter it."));
      return;
    case Stage::Done:
      closeAndFinish();
      return;
    case Stage::Sending:
      return;
  }
}

void UploadCommand::sendImage() {
  stageTimeout_->stop();
  stage_ = Stage::Sending;
  out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("sending")}});
  const Processor p = invocation.processor;
  session.upload.start({p, session.panels.ids().id(p), invocation.image});
}

void UploadCommand::onProgress(Processor, int sent, int total) {
  out.progress(processorTitle(), sent, total, session.upload.estimate());
}

void UploadCommand::toggleBootloader() {
  if (invocation.processor == Processor::Relay)
    session.commands.toggleRelayBootloader();
  else
    session.commands.toggleDisplayBootloader();
}

void UploadCommand::onUploaded(const UploadOutcome& outcome) {
  QJsonObject figures{{QStringLiteral("processor"), processorName(outcome.processor)},
                      {QStringLiteral("completed"), outcome.completed},
                      {QStringLiteral("block"), outcome.block},
                      {QStringLiteral("totalBlocks"), outcome.totalBlocks}};
  if (!outcome.completed) {
    figures.insert(QStringLiteral("title"), outcome.title);
    const ExitCode code = interrupted_ ? ExitCode::Interrupted : portLost_ ? ExitCode::PortOrFile : ExitCode::Unit;
    end(code, outcome.title + QStringLiteral(": ") + outcome.text, figures);
    return;
  }
  const ProgressEstimate& estimate = session.upload.estimate();
  if (const auto rate = estimate.bytesPerSecond())
    figures.insert(QStringLiteral("bytesPerSecond"), *rate);
  // Out of the bootloader: the processor runs what it has just been given.
  toggleBootloader();
  end(ExitCode::Done,
      processorTitle() + QStringLiteral(" firmware uploaded: ") + QString::number(outcome.totalBlocks) +
          QStringLiteral(" blocks, ") + estimate.text() + QStringLiteral("; the processor has been let out of its bootloader."),
      figures);
}

void UploadCommand::end(ExitCode code, const QString& text, QJsonObject figures) {
  stage_ = Stage::Done;
  stageTimeout_->stop();
  disconnect(&session.panels, nullptr, this, nullptr);
  result_ = {code, text, std::move(figures)};
  if (!session.platform.serialPort.isOpen()) {
    closeAndFinish();
    return;
  }
  if (code != ExitCode::Done)
    session.commands.stopPolling();
  session.platform.serialPort.drain();
  stageTimeout_->start(CloseGap);
}

void UploadCommand::closeAndFinish() {
  session.ports.closePort();
  finish(result_.code, result_.text, result_.figures);
}

void UploadCommand::interrupt() {
  if (ended() || stage_ == Stage::Done)
    return;
  interrupted_ = true;
  if (session.upload.running()) {
    session.upload.interrupt();  // ends through onUploaded
    return;
  }
  end(ExitCode::Interrupted, QStringLiteral("Interrupted before the upload began."));
}

}  // namespace strovane::cli

#include "moc_upload_command.cpp"
