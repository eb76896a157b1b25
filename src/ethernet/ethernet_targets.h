#pragma once

#include "ethernet/ethernet_protocol.h"

#include <QHostAddress>

namespace strovane {

// Where the Ethernet datagrams go: the discovery broadcast and the bootloader's multicast group. The window uses
// the defaults; a test in this process can point them at loopback ports of its own.
struct EthernetTargets {
  QHostAddress discoveryHost{QString::fromLatin1(ethernet::DiscoveryHost)};
  quint16 discoveryPort = ethernet::DiscoveryPort;
  QHostAddress bootloaderHost{QString::fromLatin1(ethernet::BootloaderGroup)};
  quint16 bootloaderPort = ethernet::BootloaderPort;
};

}  // namespace strovane
