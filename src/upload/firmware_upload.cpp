/*
 * Sends a checked firmware image to one processor's bootloader, block by block, over the serial
 * line. start() takes the line, stops polling and checks the image. sendNextBlock() then runs once
 * per block, started either by onReply() when a write-block acknowledgement arrives or by the
 * reply timer's timeout. Each run judges the acknowledgement of the block before it and then sends
 * the next block, so the first missing or refused acknowledgement ends the upload. A set image_
 * marks an upload as running; end() clears it, gives the line back and emits finished().
 */
#include "upload/firmware_upload.h"

#include "bytes/byte_values.h"
#include "platform/clock.h"
#include "platform/image_folders.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "serial/diagnostic_line.h"
#include "serial/frame_codec.h"
#include "serial/processor_panels.h"
#include "serial/protocol.h"
#include "serial/requests.h"
#include "serial/serial_link.h"
#include "upload/block_ack.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpload, "strovane.upload", QtInfoMsg)

namespace strovane {

using namespace serial;

namespace {

const QString ErrorWritingTitle = QStringLiteral("Error writing to unit");

}  // namespace

// These are function-local statics, built once; any processor other than Display gets the relay
// target.
const FirmwareUpload::Target& FirmwareUpload::target(Processor processor) {
  static const Target display{Processor::Display, QStringLiteral("display 2.1.6.hex"), 'D', address::DisplayBootloader,
                              QStringLiteral("You selected to upload a Display PIC and have selected a Relay Hex file")};
  static const Target relay{Processor::Relay, QStringLiteral("relay 2.1.5.hex"), 'R', address::RelayBootloader,
                            QStringLiteral("You selected to upload a Relay PIC and have selected a Display Hex file")};
  return processor == Processor::Display ? display : relay;
}

FirmwareUpload::FirmwareUpload(SerialLink& link, SerialPort& port, LineOwner& owner, ProcessorPanels& panels,
                               DiagnosticLine& diagnostics, std::unique_ptr<Timer> replyTimer,
                               QStringList imageFolders, const Clock& clock, QObject* parent)
    : QObject(parent),
      link_(link),
      port_(port),
      owner_(owner),
      panels_(panels),
      diagnostics_(diagnostics),
      replyTimer_(std::move(replyTimer)),
      imageFolders_(std::move(imageFolders)),
      clock_(clock) {
  // A timeout means no acknowledgement came in time: sendNextBlock then judges an empty
  // acknowledgement and fails with NoAcknowledgement.
  connect(replyTimer_.get(), &Timer::timeout, this, &FirmwareUpload::sendNextBlock);
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open && running())
      fail(BlockOutcome::Stop::PortError, ErrorWritingTitle, QStringLiteral("The serial port closed during the upload, after block ") +
                                  QString::number(blockNumber_) + QStringLiteral(" of ") + QString::number(blockCount()) +
                                  QStringLiteral(".") + CrLf + QStringLiteral("Open the port and upload again."));
  });
}

FirmwareUpload::~FirmwareUpload() = default;

// Returns a reference to the count for the processor in processor_, so start() records the count
// per processor, and it stays readable after the upload ends.
qint16& FirmwareUpload::blockCount() { return processor_ == Processor::Display ? displayBlockCount_ : relayBlockCount_; }

CheckedImage FirmwareUpload::checkImage(const UploadRequest& request, const QStringList& imageFolders) {
  const Target& t = target(request.processor);
  // A path given in the request counts as found and is not searched for.
  const ImageSearch search = request.imagePath.isEmpty() ? findImage(imageFolders, t.fileName)
                                                         : ImageSearch{request.imagePath, {}, true};
  CheckedImage checked;
  checked.path = search.path;
  FirmwareImage::LoadResult loaded = FirmwareImage::load(search.path);
  // The load runs even when no file was found, so its detail text joins the not-found message. The
  // letter is checked before the load's problem, so a file for the other processor reports the
  // wrong file even when it is also damaged; the letter is read only when the file holds a whole
  // header.
  if (!search.found) {
    checked.title = QStringLiteral("Firmware file not usable");
    checked.text = QStringLiteral("The firmware file cannot be uploaded:") + CrLf + search.notFound(t.fileName) + CrLf +
                   loaded.detail;
  } else if (!loaded.header.isEmpty() && loaded.header.at(FirmwareImage::LetterOffset) != t.letter) {
    checked.title = QStringLiteral("Wrong Hex file selected");
    checked.text = QStringLiteral("You heve selected the wrong Hex file to upload.") + CrLf + t.wrongFileSentence + CrLf +
                   QString::fromLatin1(loaded.header);
  } else if (loaded.problem == FirmwareImage::Problem::BadRecordChecksum) {
    checked.title = QStringLiteral("Checksum Error");
    checked.text = QStringLiteral("Checksum error reading Hex file.");
  } else if (loaded.problem != FirmwareImage::Problem::None) {
    checked.title = QStringLiteral("Firmware file not usable");
    checked.text = QStringLiteral("The firmware file cannot be uploaded:") + CrLf + QDir::toNativeSeparators(search.path) +
                   CrLf + loaded.detail;
  } else {
    checked.image = std::move(loaded.image);
  }
  return checked;
}

bool FirmwareUpload::start(const UploadRequest& request) {
  if (running())
    return false;
  // Taking the line fails while another user holds it; the refusal is then emitted without giving
  // the line back, since it was never taken.
  if (!owner_.take(LineUser::Upload)) {
    refuse(request.processor, BlockOutcome::Stop::NotStarted, QStringLiteral("Serial line in use"),
           QStringLiteral("The serial line is in use by ") + describe(owner_.holder()) +
               QStringLiteral("; the upload was not started."));
    return false;
  }
  link_.send(LineUser::Upload, request::stopPolling());
  panels_.setBootloadEnabled(request.processor, false);

  // Polling is stopped and the bootload button disabled before the check, and a refused image
  // leaves both that way; only the line is given back.
  CheckedImage checked = checkImage(request, imageFolders_);
  if (!checked.image) {
    qCWarning(lcUpload) << "upload refused:" << checked.path << checked.text;
    owner_.giveBack(LineUser::Upload);
    refuse(request.processor, BlockOutcome::Stop::ImageRefused, checked.title, checked.text);
    return false;
  }

  processor_ = request.processor;
  image_ = std::move(checked.image);
  blockCount() = qint16(image_->recordCount());
  blockHead_ = bytes({target(processor_).address}) + wire(Command::WriteBlock) + request.targetId;
  // Zero tells the first sendNextBlock run that no block is outstanding, so there is no
  // acknowledgement to judge yet.
  blockNumber_ = 0;
  estimate_.start(blockCount(), int(FirmwareImage::BlockSize));
  // The first block goes at the first tick, or as soon as any reply arrives.
  replyTimer_->start();
  Q_EMIT started(processor_);
  return true;
}

void FirmwareUpload::refuse(Processor processor, BlockOutcome::Stop stop, const QString& title, const QString& text) {
  UploadOutcome outcome{{false, 0, 0, title, text, stop}};
  outcome.processor = processor;
  Q_EMIT finished(outcome);
}

void FirmwareUpload::onReply(const QByteArray& payload) {
  // A reply is taken only while the timer runs, which includes the wait before block 1; a
  // write-block reply then only starts the first run early and is cleared unjudged. Replies
  // shorter than two bytes are dropped before their type byte is read.
  if (!replyTimer_->isActive() || payload.size() < 2 || Command(quint8(payload[reply::Type])) != Command::WriteBlock)
    return;
  acknowledgement_ = payload;
  replyTimer_->stop();
  sendNextBlock();
}

void FirmwareUpload::end(BlockOutcome::Stop stop, const QString& title, const QString& text) {
  UploadOutcome outcome{endBlocks(*replyTimer_, estimate_, stop, blockNumber_, blockCount(), title, text)};
  outcome.processor = processor_;
  // Clearing the image makes running() false, so later timer ticks, replies and interrupt() calls
  // return without effect.
  image_.reset();
  blockNumber_ = 0;
  // The line is given back before finished() is emitted, so a handler of finished() finds it free.
  owner_.giveBack(LineUser::Upload);
  Q_EMIT finished(outcome);
}

void FirmwareUpload::fail(BlockOutcome::Stop stop, const QString& title, const QString& text) {
  qCWarning(lcUpload) << "upload failed at block" << blockNumber_ << text;
  end(stop, title, text);
}

void FirmwareUpload::interrupt() {
  if (running())
    fail(BlockOutcome::Stop::Interrupted, QStringLiteral("Upload stopped"), QStringLiteral("The upload was stopped after block ") +
                                               QString::number(blockNumber_) + QStringLiteral(" of ") +
                                               QString::number(blockCount()) + QStringLiteral("."));
}

void FirmwareUpload::sendNextBlock() {
  // The timer is stopped first so that a run started by a reply is not followed by a tick for the
  // same block.
  replyTimer_->stop();
  if (!running())
    return;
  // With three records, runs 1 to 3 send blocks 1 to 3, and runs 2 and 3 each judge the block
  // before; run 4 judges block 3 and ends as completed.
  if (blockNumber_ != 0) {
    // The stored acknowledgement is taken and cleared in one step, so it can be judged only once.
    const QByteArray acknowledgement = std::exchange(acknowledgement_, {});
    if (const auto error = judgeBlockAcknowledgement(acknowledgement, blockHead_, blockNumber_)) {
      // An empty acknowledgement means none arrived before the time-out; anything else is a reply
      // that the judgement refused.
      fail(acknowledgement.isEmpty() ? BlockOutcome::Stop::NoAcknowledgement : BlockOutcome::Stop::Refused,
           ErrorWritingTitle, *error);
      return;
    }
  }
  if (blockNumber_ >= image_->recordCount()) {
    end(BlockOutcome::Stop::None);  // the last acknowledgement was good
    return;
  }
  ++blockNumber_;
  // Only an answer to this block may be judged as its acknowledgement.
  acknowledgement_.clear();
  // blockNumber_ counts from 1, while the image's blocks count from 0.
  const QByteArray blockMessage = blockHead_ + image_->block(blockNumber_ - 1);
  if (!link_.writeFrame(LineUser::Upload, encodeFrame(blockMessage))) {
    fail(BlockOutcome::Stop::PortError, ErrorWritingTitle,
         QStringLiteral("The block could not be sent to the serial port: ") + port_.errorString());
    return;
  }
  diagnostics_.set(QString::number(blockMessage.size() + 1) + CrLf);
  replyTimer_->start();

  panels_.setUploaded(processor_, PanelState::Blocks{int(blockNumber_), int(blockCount())});
  estimate_.advance(clock_.monotonicNow(), blockNumber_);
  // The bootload button comes back once the last block is sent, before its acknowledgement is
  // judged.
  if (blockNumber_ == blockCount())
    panels_.setBootloadEnabled(processor_, true);
  Q_EMIT progress(processor_, blockNumber_, blockCount());
}

}  // namespace strovane

#include "moc_firmware_upload.cpp"
