/*
 * Runs the session's SerialUpload for one processor from the command line and renders it. start()
 * checks the image, opens the port and connects the upload's signals. onFoundRunning, onStage and
 * the progress lambda print as the upload proceeds, and onFinished maps the outcome to an exit
 * code and text. Every ending after the port opened goes through end(), which waits for the
 * session's PortRelease to report the port closed before finish(). interrupt() only asks the
 * upload to stop, so the command still ends through onFinished.
 */
#include "cli/upload_command.h"

#include "bytes/byte_text.h"
#include "cli/unit_port.h"
#include "session/unit_session.h"

#include <QFileInfo>

namespace strovane::cli {

UploadCommand::UploadCommand(const CommandContext& context, QObject* parent) : Command(context, parent) {}

UploadCommand::~UploadCommand() = default;

QString UploadCommand::processorTitle() const {
  return invocation.processor == Processor::Relay ? QStringLiteral("Relay") : QStringLiteral("Display");
}

void UploadCommand::start() {
  // The image first: a bad one is refused before the unit hears anything.
  const CheckedImage image =
      FirmwareUpload::checkImage({invocation.processor, {}, invocation.image}, session.platform.imageFolders());
  if (!image.image) {
    // A missing image (no path found, or a path that is not a file) is a file problem; an image
    // that exists but fails the check is bad input.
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
  SerialUpload& upload = session.serialUpload;
  connect(&upload, &SerialUpload::foundRunning, this, &UploadCommand::onFoundRunning);
  connect(&upload, &SerialUpload::stageChanged, this, &UploadCommand::onStage);
  // Progress carries the sent and total counts plus the session's upload estimate. The processor
  // argument is ignored, because this command uploads to one processor only.
  connect(&upload, &SerialUpload::progress, this, [this](Processor, int sent, int total) {
    out.progress(processorTitle(), sent, total, session.upload.estimate());
  });
  connect(&upload, &SerialUpload::finished, this, &UploadCommand::onFinished);
  upload.start({invocation.processor, invocation.image, invocation.baud, true});
}

void UploadCommand::onFoundRunning(Processor p) {
  const PanelState& panel = session.panels.panel(p);
  out.say(processorTitle() + QStringLiteral(" processor runs (at ") + QString::number(panel.address) +
          (panel.versionKnown() ? QStringLiteral(", firmware ") + decimalText(panel.version, QStringLiteral(".")) : QString()) +
          QStringLiteral("): sending it into its bootloader."));
}

void UploadCommand::onStage(SerialUpload::Stage stage) {
  switch (stage) {
    case SerialUpload::Stage::EnteringBootloader:
      out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("entering_bootloader")}});
      return;
    case SerialUpload::Stage::Sending:
      out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("sending")}});
      return;
    // Only the two stages a script can act on produce an event; the searching and idle stages
    // produce none.
    case SerialUpload::Stage::Looking:
    case SerialUpload::Stage::LookingSlow:
    case SerialUpload::Stage::Idle:
      return;
  }
}

namespace {
// Why the blocks stopped, as a token for scripts.
QString stopToken(BlockOutcome::Stop stop) {
  switch (stop) {
    case BlockOutcome::Stop::None:
      return QStringLiteral("none");
    case BlockOutcome::Stop::NotStarted:
      return QStringLiteral("not_started");
    case BlockOutcome::Stop::ImageRefused:
      return QStringLiteral("image_refused");
    case BlockOutcome::Stop::NoAcknowledgement:
      return QStringLiteral("no_acknowledgement");
    case BlockOutcome::Stop::Refused:
      return QStringLiteral("refused");
    case BlockOutcome::Stop::PortError:
      return QStringLiteral("port_error");
    case BlockOutcome::Stop::Interrupted:
      break;
  }
  return QStringLiteral("interrupted");
}
}  // namespace

void UploadCommand::onFinished(const SerialUpload::Outcome& outcome) {
  // Without an upload outcome, the block figures come from a default UploadOutcome, and "stop" is
  // added only when a real outcome exists.
  const UploadOutcome blocks = outcome.upload.value_or(UploadOutcome{});
  QJsonObject figures{{QStringLiteral("processor"), processorName(outcome.processor)},
                      {QStringLiteral("completed"), outcome.completed()},
                      {QStringLiteral("block"), blocks.block},
                      {QStringLiteral("totalBlocks"), blocks.totalBlocks}};
  if (outcome.upload)
    figures.insert(QStringLiteral("stop"), stopToken(blocks.stop));
  // The waited count is divided by 1000 and truncated, so 2999 gives "2".
  const QString seconds = QString::number(outcome.waited.count() / 1000);
  const QString processor = processorName(outcome.processor);
  switch (outcome.ending) {
    case SerialUpload::Ending::Uploaded: {
      const ProgressEstimate& estimate = session.upload.estimate();
      if (const auto rate = estimate.bytesPerSecond())
        figures.insert(QStringLiteral("bytesPerSecond"), *rate);
      end(ExitCode::Done,
          processorTitle() + QStringLiteral(" firmware uploaded: ") + QString::number(blocks.totalBlocks) +
              QStringLiteral(" blocks, ") + estimate.text() +
              QStringLiteral("; the processor has been let out of its bootloader."),
          figures);
      return;
    }
    case SerialUpload::Ending::NotAnswering:
      end(ExitCode::Unit, QStringLiteral("The ") + processor + QStringLiteral(" processor did not answer on ") +
                              port_.name + QStringLiteral(" within ") + seconds +
                              QStringLiteral(" seconds: is the unit switched on and connected?"));
      return;
    case SerialUpload::Ending::BootloaderNotReported:
      end(ExitCode::Unit, QStringLiteral("The ") + processor + QStringLiteral(" processor did not report its bootloader within ") +
                              seconds + QStringLiteral(" seconds of being asked to enter it."));
      return;
    case SerialUpload::Ending::PortLost:
      end(ExitCode::PortOrFile,
          QStringLiteral("The serial port ") + port_.name + QStringLiteral(" went away (unplugged, or switched off)."));
      return;
    case SerialUpload::Ending::UploadFailed:
    case SerialUpload::Ending::Interrupted:
      break;
  }
  // UploadFailed and Interrupted share this path. With no upload outcome, both end with
  // ExitCode::Interrupted and "Interrupted before the upload began".
  const bool interrupted = outcome.ending == SerialUpload::Ending::Interrupted;
  if (!outcome.upload) {
    end(ExitCode::Interrupted, QStringLiteral("Interrupted before the upload began."));
    return;
  }
  figures.insert(QStringLiteral("title"), blocks.title);
  const bool portLost = !session.platform.serialPort.isOpen();
  // Precedence: an interruption wins. Otherwise a serial port that is no longer open makes it a
  // port problem, for example one unplugged mid-transfer, and anything else is a unit problem.
  end(interrupted ? ExitCode::Interrupted : portLost ? ExitCode::PortOrFile : ExitCode::Unit,
      blocks.title + QStringLiteral(": ") + blocks.text, figures);
}

// The port is let go first (an upload that failed stops the polling), then the result.
void UploadCommand::end(ExitCode code, const QString& text, QJsonObject figures) {
  // ending_ makes interrupt() ignore requests while the port is being released. The single-shot
  // connection runs finish() once, with the code, text and figures copied into the lambda.
  ending_ = true;
  connect(&session.portRelease, &PortRelease::closed, this, [this, code, text, figures] { finish(code, text, figures); },
          Qt::SingleShotConnection);
  // start() receives true for every exit code except Done.
  session.portRelease.start(code != ExitCode::Done);
}

void UploadCommand::interrupt() {
  if (ended() || ending_)
    return;
  session.serialUpload.interrupt();  // ends through onFinished
}

}  // namespace strovane::cli

#include "moc_upload_command.cpp"
