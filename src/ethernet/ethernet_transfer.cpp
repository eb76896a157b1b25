/*
 * Sends an image to one captured bootloader, one 24-byte block at a time. start() checks the image
 * file and hands it to send(). send() resets the counters and sends block 1. Each accepted
 * acknowledgement reaches onDatagram(), which sends the next block. If one single-shot timer
 * expires first, the transfer stops through end(). blockNumber_ doubles as the busy flag:
 * running() is true while it is non-zero, so every path that ends a transfer sets it back to 0.
 */
#include "ethernet/ethernet_transfer.h"

#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "ethernet/ethernet_image.h"
#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_protocol.h"
#include "platform/clock.h"
#include "platform/image_folders.h"
#include "platform/timer.h"
#include "platform/udp_endpoint.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTransfer, "strovane.ethernet.transfer", QtInfoMsg)

namespace strovane {
namespace {
// Block 100, 200, 300 and so on update the Shown state, so changed() fires about once per hundred
// blocks rather than per block.
constexpr int ShownEvery = 100;  // the Program button counts the blocks in hundreds
}

EthernetTransfer::EthernetTransfer(UdpEndpoint& programSocket, TimerFactory& timers, const EthernetMonitor& monitor,
                                   QStringList imageFolders, const Clock& clock, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      imageFolders_(std::move(imageFolders)),
      clock_(clock),
      socket_(programSocket),
      ackTimeout_(timers.createSingleShot(AckTimeout)) {
  // The socket may be shared with other transfers, so onDatagram() filters by sender and identity
  // itself.
  connect(&socket_, &UdpEndpoint::datagramReceived, this, &EthernetTransfer::onDatagram);
  connect(ackTimeout_.get(), &Timer::timeout, this, &EthernetTransfer::onAckTimeout);
}

EthernetTransfer::~EthernetTransfer() = default;

// The count recorded is whatever blockCount_ holds at the moment of the call.
void EthernetTransfer::show(Shown::Kind kind, int block) {
  shown_ = {kind, block, blockCount_};
  Q_EMIT changed();
}

// For example, "block 7 of 120".
QString EthernetTransfer::where(int block) const {
  return QStringLiteral("block ") + QString::number(block) + QStringLiteral(" of ") + QString::number(blockCount_);
}

EthernetTransfer::CheckedImage EthernetTransfer::checkImage(const QString& imagePath, const QStringList& imageFolders) {
  // An empty path searches the folders for ImageFileName. A given path counts as found without a
  // search, and only load() decides whether it is usable.
  const ImageSearch search = imagePath.isEmpty() ? findImage(imageFolders, ImageFileName) : ImageSearch{imagePath, {}, true};
  EthernetImage::LoadResult loaded = EthernetImage::load(search.path);
  CheckedImage checked;
  checked.where = search.found ? QDir::toNativeSeparators(search.path) : search.notFound(ImageFileName);
  checked.bytes = std::move(loaded.bytes);
  checked.problem = loaded.problem;
  return checked;
}

// A refusal never started: completed is false, block and total are 0, and the stop is
// ImageRefused.
TransferOutcome EthernetTransfer::CheckedImage::refusal() const {
  return {false, 0, 0, QStringLiteral("Ethernet firmware file not usable"),
          QStringLiteral("The Ethernet firmware file cannot be sent:") + CrLf + where + CrLf + problem,
          TransferOutcome::Stop::ImageRefused};
}

// target_ is stored even when it is unknown. A NotStarted refusal leaves blockNumber_ untouched,
// so running() stays false.
bool EthernetTransfer::begin(const BootloaderTarget& target) {
  if (running())
    return false;
  target_ = target;
  if (target_.known())
    return true;
  Q_EMIT finished({false, 0, 0, QStringLiteral("Ethernet programming not started"),
                   QStringLiteral("No Ethernet module's bootloader has answered: there is nothing to send the "
                                  "firmware to.") + CrLf + QStringLiteral("Capture the module, then program it."),
                   TransferOutcome::Stop::NotStarted});
  return false;
}

bool EthernetTransfer::start(const QString& imagePath) {
  if (!begin(monitor_.state().bootloader))
    return false;
  // Marks the transfer as running while show() emits changed() and the file is read, so a slot
  // that calls start() again is refused.
  blockNumber_ = 1;
  show(Shown::Kind::ReadingFile);
  CheckedImage checked = checkImage(imagePath, imageFolders_);
  if (!checked.bytes) {
    qCWarning(lcTransfer) << "image refused:" << checked.where << checked.problem;
    blockNumber_ = 0;
    show(Shown::Kind::Idle);
    Q_EMIT finished(checked.refusal());
    return false;
  }
  // send() begins with begin(), which refuses while running(), so the busy mark is cleared just
  // before the hand-over.
  blockNumber_ = 0;
  return send(target_, std::move(*checked.bytes));
}

bool EthernetTransfer::send(const BootloaderTarget& target, QByteArray image) {
  if (!begin(target))
    return false;
  image_ = std::move(image);
  blockNumber_ = 1;
  show(Shown::Kind::ReadingFile);
  // Integer division, for example 2,400 bytes give 100 blocks.
  blockCount_ = qint16(image_.size() / ethernet::BlockDataSize);
  block_ = 1;
  ackCode_ = 0;
  estimate_.start(blockCount_, ethernet::BlockDataSize);
  sendBlock();
  return true;
}

void EthernetTransfer::sendBlock() {
  if (block_ % ShownEvery == 0)
    show(Shown::Kind::Counting, block_);
  // Block k covers image bytes (k-1)*24 up to k*24-1; block 3 covers bytes 48 to 71.
  const QByteArrayView data = QByteArrayView(image_).sliced(qsizetype(block_ - 1) * ethernet::BlockDataSize,
                                                            ethernet::BlockDataSize);
  // The sequence field is blockNumber_, not block_. The two part after a wrap: block 30001 carries
  // sequence 1.
  monitor_.sendToBootloader(socket_, ethernet::programBlock(target_.identity, blockNumber_, data), target_);
  // onDatagram() accepts answers only while this timer is active, so each block opens one window.
  ackTimeout_->start();
  estimate_.advance(clock_.monotonicNow(), block_);
  Q_EMIT progress(block_, blockCount_);
}

void EthernetTransfer::onDatagram(const Datagram& datagram) {
  // Only the module the transfer is bound to acknowledges, and only while a block is outstanding. An answer that
  // repeats a block's header names its block: one naming another (a duplicate, a late one) would send a block before
  // the module has taken the one outstanding.
  if (!running() || !ackTimeout_->isActive() || !fromTarget(datagram.sender))
    return;
  const std::optional<ethernet::Acknowledgement> ack = ethernet::parseAcknowledgement(datagram.data, target_.identity);
  // An answer that repeats no header is taken as the acknowledgement of the block outstanding.
  if (!ack || (ack->repeatedSequence && *ack->repeatedSequence != ethernet::sequenceField(blockNumber_)))
    return;
  ackCode_ = ack->code;
  if (ackCode_ == ethernet::reply::Programmed)
    show(Shown::Kind::Programmed);
  ackTimeout_->stop();
  // Wraps 30000 back to 1, so 0 is never sent and running() stays true throughout.
  blockNumber_ = qint16(blockNumber_ >= ethernet::LastSequence ? 1 : blockNumber_ + 1);
  // The acknowledgement of the last block ends the transfer with no stop.
  if (block_ >= blockCount_) {
    end(TransferOutcome::Stop::None);
    return;
  }
  ++block_;
  sendBlock();
}

// The address the transfer began with, or the one its bootloader (known by its identity) answers from now: a
// bootloader may answer from an address of its own once it holds its module captured.
bool EthernetTransfer::fromTarget(const QHostAddress& sender) const {
  if (sender == target_.address)
    return true;
  const ModuleInfo* module = monitor_.modules().withIdentity(target_.identity);
  return module && module->bootloaderAddress == sender;
}

// There is no resend: a missing acknowledgement stops the transfer at that block.
void EthernetTransfer::onAckTimeout() {
  qCWarning(lcTransfer) << "no acknowledgement for" << where(block_);
  show(Shown::Kind::NoReply, block_);
  end(TransferOutcome::Stop::NoAcknowledgement, QStringLiteral("Ethernet programming stopped"),
      QStringLiteral("The Ethernet module did not acknowledge ") + where(block_) + QStringLiteral(" within ") +
          QString::number(AckTimeout.count() / 1000) + QStringLiteral(" seconds, and the transfer has stopped.") + CrLf +
          QStringLiteral("Capture the module again and program it from the start."));
}

void EthernetTransfer::interrupt() {
  if (!running())
    return;
  show(Shown::Kind::Idle);
  end(TransferOutcome::Stop::Interrupted, QStringLiteral("Ethernet programming stopped"),
      QStringLiteral("The transfer was stopped at ") + where(block_) + QStringLiteral(".") + CrLf +
          QStringLiteral("Capture the module again and program it from the start."));
}

// endBlocks() gets the timer, the estimate and the counts, and builds the outcome from them.
void EthernetTransfer::end(TransferOutcome::Stop stop, const QString& title, const QString& text) {
  const TransferOutcome outcome = endBlocks(*ackTimeout_, estimate_, stop, block_, blockCount_, title, text);
  image_.clear();
  // Cleared before finished() is emitted, so a slot on finished can begin another transfer at
  // once.
  blockNumber_ = 0;
  Q_EMIT changed();
  Q_EMIT finished(outcome);
}

// changed() is emitted only when the state actually moves back to Idle.
void EthernetTransfer::bootloaderLost() {
  if (shown_.kind != Shown::Kind::Idle)
    show(Shown::Kind::Idle);
}

}  // namespace strovane

#include "moc_ethernet_transfer.cpp"
