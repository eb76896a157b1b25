#include "ethernet/ethernet_transfer.h"

#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "ethernet/ethernet_image.h"
#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_protocol.h"
#include "platform/dialogs.h"
#include "platform/clock.h"
#include "platform/image_folders.h"
#include "platform/timer.h"
#include "platform/udp_endpoint.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTransfer, "strovane.ethernet.transfer", QtInfoMsg)

namespace strovane {
namespace {
constexpr int CaptionEvery = 100;  // the caption counts the blocks in hundreds
}

EthernetTransfer::EthernetTransfer(UdpFactory& udp, TimerFactory& timers, Dialogs& dialogs,
                                   const EthernetMonitor& monitor, QStringList imageFolders, const Clock& clock,
                                   QObject* parent)
    : QObject(parent),
      dialogs_(dialogs),
      monitor_(monitor),
      imageFolders_(std::move(imageFolders)),
      clock_(clock),
      UDP_EthernetProgram(udp.create()),
      ackTimeout_(timers.createSingleShot(AckTimeout)) {
  connect(UDP_EthernetProgram.get(), &UdpEndpoint::datagramReceived, this, &EthernetTransfer::onDatagram);
  connect(ackTimeout_.get(), &Timer::timeout, this, &EthernetTransfer::onAckTimeout);
}

EthernetTransfer::~EthernetTransfer() = default;

bool EthernetTransfer::start() { return UDP_EthernetProgram->bind(0); }

QString EthernetTransfer::errorString() const { return UDP_EthernetProgram->errorString(); }

void EthernetTransfer::setCaption(const QString& caption) {
  caption_ = caption;
  Q_EMIT changed();
}

QString EthernetTransfer::programmedCaption() const {
  return QStringLiteral("Programmed") + CrLf + QString::number(blockCount_) + QStringLiteral(" blocks");
}

void EthernetTransfer::refuse(const QString& where, const QString& problem) {
  qCWarning(lcTransfer) << "image refused:" << where << problem;
  blockNumber_ = 0;
  setCaption(ProgramCaption);
  dialogs_.beep();
  dialogs_.message(QStringLiteral("Ethernet firmware file not usable"),
                   QStringLiteral("The Ethernet firmware file cannot be sent:") + CrLf + where + CrLf + problem);
}

void EthernetTransfer::CommandEthernetProgram_Click() {
  if (running())
    return;
  blockNumber_ = 1;
  setCaption(QStringLiteral("Reading file"));
  const ImageSearch search = findImage(imageFolders_, ImageFileName);
  EthernetImage::LoadResult loaded = EthernetImage::load(search.path);
  if (!loaded.bytes) {
    refuse(search.found ? QDir::toNativeSeparators(search.path) : search.notFound(ImageFileName), loaded.problem);
    return;
  }
  image_ = std::move(*loaded.bytes);
  blockCount_ = qint16(image_.size() / ethernet::BlockDataSize);
  block_ = 1;
  estimate_.start(blockCount_, ethernet::BlockDataSize);
  sendBlock();
}

void EthernetTransfer::sendBlock() {
  if (block_ % CaptionEvery == 0)
    setCaption(QStringLiteral("Program ") + QString::number(block_) + CrLf + QStringLiteral("of ") +
               QString::number(blockCount_) + QStringLiteral(" blocks"));
  const QByteArrayView data = QByteArrayView(image_).sliced(qsizetype(block_ - 1) * ethernet::BlockDataSize,
                                                            ethernet::BlockDataSize);
  monitor_.sendToBootloader(*UDP_EthernetProgram, ethernet::programBlock(monitor_.state().BootloaderID, blockNumber_, data));
  ackTimeout_->start();
  estimate_.advance(clock_.monotonicNow(), block_);
  Q_EMIT progress(block_, blockCount_);
}

void EthernetTransfer::onDatagram(const Datagram& datagram) {
  const std::optional<quint8> code = ethernet::parseAcknowledgement(datagram.data);
  // Only the bootloader that reports its status may acknowledge.
  const QHostAddress& bootloader = monitor_.state().bootloaderAddress;
  if (!code || bootloader.isNull() || datagram.sender != bootloader)
    return;
  ackCode_ = *code;
  if (ackCode_ == ethernet::reply::Programmed)
    setCaption(programmedCaption());
  if (!running() || !ackTimeout_->isActive())
    return;  // no block is waiting for it
  ackTimeout_->stop();
  blockNumber_ = qint16(blockNumber_ >= ethernet::LastSequence ? 1 : blockNumber_ + 1);
  if (block_ >= blockCount_) {
    end(true);
    return;
  }
  ++block_;
  sendBlock();
}

void EthernetTransfer::onAckTimeout() {
  const QString where = QStringLiteral("block ") + QString::number(block_) + QStringLiteral(" of ") + QString::number(blockCount_);
  qCWarning(lcTransfer) << "no acknowledgement for" << where;
  setCaption(QStringLiteral("No reply") + CrLf + where);
  end(false);
  dialogs_.beep();
  dialogs_.message(QStringLiteral("Ethernet programming stopped"),
                   QStringLiteral("The Ethernet module did not acknowledge ") + where + QStringLiteral(" within ") +
                       QString::number(AckTimeout.count() / 1000) + QStringLiteral(" seconds, and the transfer has stopped.") +
                       CrLf + QStringLiteral("Capture the module again and program it from the start."));
}

void EthernetTransfer::end(bool completed) {
  ackTimeout_->stop();
  if (!completed)
    estimate_.stop();
  image_.clear();
  blockNumber_ = 0;
  Q_EMIT changed();
  Q_EMIT finished(completed);
}

void EthernetTransfer::bootloaderLost() {
  if (caption_ != ProgramCaption)
    setCaption(ProgramCaption);
}

}  // namespace strovane
