/*
 * Answers the simulated module's datagrams without sockets: the caller hands each discovery-port
 * datagram to discoveryReply() and each bootloader-port one to bootloaderReply(), then sends any
 * reply returned. State, result code, block count, received image and current address persist
 * between calls; a capture made while running resets the code, count and image. Every bootloader
 * answer is built by reply(), which fills the open bytes in the form chosen at construction, then
 * writes identity, address, state and code.
 */
#include "sim/ethernet_module.h"

#include "sim/byte_values.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcModule, "strovane.sim.ethernet.module")

namespace strovane::sim {

using namespace ethernet;

namespace {
constexpr char Padding = ' ';
constexpr int AnswerHeadForms = 3;
constexpr int ByteValues = 256;
constexpr int OpenHeadSize = reply::Identity;  // bytes 0 to 9 of an answer
constexpr int OpenTail = reply::Code + 1;     // byte 18

quint8 at(QByteArrayView bytes, int position) { return quint8(bytes[position]); }

char randomByte() { return char(QRandomGenerator::global()->bounded(ByteValues)); }

QByteArray fixedText(const QString& text, int size) {
  // Latin-1 text cut or padded with trailing spaces to exactly size bytes: with size 15, a
  // 12-character name gets three spaces.
  return text.toLatin1().leftJustified(size, Padding, true);
}
}  // namespace

QString answerHeadName(AnswerHead head) {
  switch (head) {
    case AnswerHead::Header:
      return QStringLiteral("header");
    case AnswerHead::Zeros:
      return QStringLiteral("zeros");
    case AnswerHead::Random:
      break;
  }
  return QStringLiteral("random");
}

// Only the settings the config leaves empty are chosen at random, and only those choices are
// logged; a random delay is 0 to MostRandomAckDelay inclusive.
EthernetModule::EthernetModule(const EthernetConfig& config)
    : config_(config),
      head_(config.answerHead.value_or(AnswerHead(QRandomGenerator::global()->bounded(AnswerHeadForms)))),
      ackDelay_(config.ackDelay.value_or(std::chrono::milliseconds(
          QRandomGenerator::global()->bounded(int(EthernetConfig::MostRandomAckDelay.count()) + 1)))),
      ipv4_(config.ipv4) {
  if (!config.answerHead)
    qCInfo(lcModule).noquote() << config.netbiosName << "answers with" << answerHeadName(head_)
                               << "in the bytes the protocol leaves open";
  if (!config.ackDelay)
    qCInfo(lcModule).noquote() << config.netbiosName << "acknowledges a block" << ackDelay_.count()
                               << "ms after it arrives";
}

// Ceiling division: with 24-byte blocks, 240 bytes need 10 blocks and 241 need 11.
int EthernetModule::expectedBlocks() const { return (config_.imageBytes + BlockDataSize - 1) / BlockDataSize; }

std::optional<QByteArray> EthernetModule::discoveryReply(QByteArrayView datagram) const {
  if (state_ != BootState::Running || datagram != QByteArrayView(DiscoveryText))
    return std::nullopt;
  // The two characters between the name and the MAC address are not read either.
  QByteArray separator = discovery::Separator;
  if (head_ != AnswerHead::Header)
    for (char& c : separator)
      c = head_ == AnswerHead::Zeros ? '\0' : randomByte();
  return fixedText(config_.netbiosName, discovery::NameSize) + separator + fixedText(config_.mac, discovery::MacSize);
}

std::optional<QByteArray> EthernetModule::bootloaderReply(QByteArrayView datagram) {
  if (datagram.size() < header::Size || at(datagram, 0) != header::Magic0 || at(datagram, 1) != header::Magic1)
    return std::nullopt;
  const auto command = BootCommand(at(datagram, header::Command));
  // Status is answered before the identity check, in any state and for any identity.
  if (command == BootCommand::Status)
    return reply(datagram);
  if (datagram.sliced(header::Identity, IdentitySize) != QByteArrayView(toBytes(config_.identity)))
    return std::nullopt;
  switch (command) {
    case BootCommand::Capture:
      // A repeated capture while already captured keeps the blocks and image received so far.
      if (state_ != BootState::Captured) {
        state_ = BootState::Captured;
        code_ = CodeNone;
        blocks_ = 0;
        image_.clear();
        qCDebug(lcModule) << "captured";
      }
      return std::nullopt;
    case BootCommand::Release:
      state_ = BootState::Running;
      return std::nullopt;
    case BootCommand::SetIp:
      // An address datagram of the wrong size, or one sent while running, is ignored.
      if (state_ == BootState::Captured && datagram.size() == SetIpSize)
        for (int i = 0; i < Ipv4Size; ++i)
          ipv4_[size_t(i)] = at(datagram, header::Size + i);
      return std::nullopt;
    case BootCommand::ProgramBlock:
      return programBlock(datagram);
    default:
      return std::nullopt;
  }
}

std::optional<QByteArray> EthernetModule::programBlock(QByteArrayView datagram) {
  if (state_ != BootState::Captured || datagram.size() != ProgramBlockSize)
    return std::nullopt;
  // Counted and stored before the fault check: with stopAckAfterBlocks 3, the fourth block still
  // lands in the image but gets no acknowledgement.
  ++blocks_;
  image_ += datagram.sliced(header::Size);
  if (config_.stopAckAfterBlocks && blocks_ > *config_.stopAckAfterBlocks)
    return std::nullopt;
  if (blocks_ == expectedBlocks()) {
    code_ = CodeProgrammed;
    qCDebug(lcModule) << "image complete after" << blocks_ << "blocks";
  }
  QByteArray ack = reply(datagram);
  // Only the block that brings the count to the expected one carries Programmed; code_ itself
  // stays Programmed for later status answers.
  ack[reply::Code] = char(blocks_ == expectedBlocks() ? CodeProgrammed : CodeNone);
  return ack;
}

// Bytes 0 to 9 and 18 in the module's form; the rest is its state.
QByteArray EthernetModule::reply(QByteArrayView request) const {
  QByteArray out(reply::Size, '\0');
  switch (head_) {
    case AnswerHead::Header:
      out.replace(0, header::Size, request.first(header::Size).toByteArray());
      break;
    case AnswerHead::Zeros:
      break;
    case AnswerHead::Random:
      for (int i = 0; i < OpenHeadSize; ++i)
        out[i] = randomByte();
      out[OpenTail] = randomByte();
      break;
  }
  // Written over the open bytes' form, so these fields hold the module's values in every form; the
  // address is the one the last set IP gave.
  out.replace(reply::Identity, IdentitySize, toBytes(config_.identity));
  out.replace(reply::Ipv4, Ipv4Size, toBytes(ipv4_));
  out[reply::State] = char(state_);
  out[reply::Code] = char(code_);
  return out;
}

}  // namespace strovane::sim
