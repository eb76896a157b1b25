#pragma once

#include "sim/ethernet_protocol.h"

#include <QHostAddress>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace strovane::sim {

// What the bootloader writes in the bytes of its 19-byte answers that the tool must not read (0 to 9, and 18): a
// module of another make may write anything there, so the simulator varies it.
enum class AnswerHead {
  Header,  // the request's header repeated (5A A5, identity field, sequence field, command), then zeros
  Zeros,
  Random,  // new random bytes in every answer
};

// The simulated Ethernet module: what its application and its bootloader answer with.
struct EthernetConfig {
  QString netbiosName = QStringLiteral("STROVANE-PDU");  // up to 15 characters
  QString mac = QStringLiteral("00:04:A3:12:34:56");      // 17 characters
  std::array<quint8, ethernet::IdentitySize> identity{0x12, 0x34};
  std::array<quint8, ethernet::Ipv4Size> ipv4{192, 168, 1, 50};
  // The image the bootloader expects: after its last 24-byte block it reports programming complete.
  int imageBytes = 240;
  // None: each module chooses one of the forms at random when it starts (and says which in its log), so that tests
  // that do not ask for one run under all of them over time.
  std::optional<AnswerHead> answerHead;
  // How long the bootloader takes to write a block into its flash before it acknowledges it. None: each module
  // chooses 0 to MostRandomAckDelay at random when it starts (and says which in its log), as it chooses its answer
  // form, so that no test can come to rely on an acknowledgement coming at once.
  std::optional<std::chrono::milliseconds> ackDelay;
  static constexpr std::chrono::milliseconds MostRandomAckDelay{2};
  // Fault: the bootloader acknowledges this many program blocks after a capture, then no more.
  std::optional<int> stopAckAfterBlocks;
  // 0 lets the system choose (tests outside a network namespace).
  quint16 discoveryPort = ethernet::DiscoveryPort;
  quint16 bootloaderPort = ethernet::BootloaderPort;
  // The address its answers come from; none: the system's choice. Several modules on one machine answer from
  // addresses of their own (127.0.0.2, 127.0.0.3, ... are all loopback), as modules on a network do.
  QHostAddress answerFrom;
  // Where its bootloader's answers (status and acknowledgements) come from while it holds the module captured: the
  // protocol does not say, and a bootloader may have an address of its own beside the application's. Null: the same
  // as answerFrom. None: each module chooses one of the two at random when it starts (and says which in its log).
  std::optional<QHostAddress> capturedAnswerFrom;
  // The address of its own that a captured bootloader answers from: 127.0.1.k beside 127.0.0.k.
  QHostAddress ownBootloaderAddress() const;

  // Module k (from 2) of several on one network: this one's settings, each made its own: "-k" after the NetBIOS
  // name, the MAC address's last byte, the identity's low byte and the address's last byte each k - 1 higher, and
  // answering from 127.0.0.k.
  EthernetConfig sibling(int k) const;
};

QString answerHeadName(AnswerHead head);

}  // namespace strovane::sim
