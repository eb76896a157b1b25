#pragma once

#include "sim/ethernet_config.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The simulated Ethernet module without sockets: its application answers the discovery text with its
// NetBIOS name and MAC address, its bootloader answers status requests and program blocks, and is captured,
// released and given a new IP address. The application runs (and answers discovery) only while the
// bootloader is not holding the module captured.
namespace strovane::sim {

class EthernetModule {
 public:
  explicit EthernetModule(const EthernetConfig& config = {});

  // The reply to a datagram on the discovery port, if any.
  std::optional<QByteArray> discoveryReply(QByteArrayView datagram) const;
  // The reply to a datagram on the bootloader port, if any; capture, release and set IP change the state
  // without a reply. Capture, release, set IP and program blocks must carry the bootloader's identity.
  std::optional<QByteArray> bootloaderReply(QByteArrayView datagram);

  ethernet::BootState state() const { return state_; }
  std::array<quint8, ethernet::Ipv4Size> ipv4() const { return ipv4_; }
  quint8 code() const { return code_; }
  // The form its answers take in the bytes the tool must not read.
  AnswerHead answerHead() const { return head_; }
  // How long after a program block its acknowledgement goes.
  std::chrono::milliseconds ackDelay() const { return ackDelay_; }
  // Program blocks received since the last capture, and their data bytes end to end.
  int blocksReceived() const { return blocks_; }
  const QByteArray& receivedImage() const { return image_; }
  // Blocks of 24 bytes that make up the expected image.
  int expectedBlocks() const;

 private:
  QByteArray reply(QByteArrayView request) const;
  std::optional<QByteArray> programBlock(QByteArrayView datagram);

  EthernetConfig config_;
  AnswerHead head_;
  std::chrono::milliseconds ackDelay_;
  ethernet::BootState state_ = ethernet::BootState::Running;
  std::array<quint8, ethernet::Ipv4Size> ipv4_;
  quint8 code_ = ethernet::CodeNone;
  int blocks_ = 0;
  QByteArray image_;
};

}  // namespace strovane::sim
