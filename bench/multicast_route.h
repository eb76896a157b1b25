#pragma once

#include "ethernet/ethernet_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace strovane::bench {

// A benchmark that talks to the bootloaders' multicast group cannot run where nothing routes it (a network namespace
// with loopback alone and no route for the group): it says so and ends, rather than wait for answers that cannot come.
// Connecting a datagram socket asks the routing table and sends nothing.
inline void needMulticastRoute() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(ethernet::BootloaderPort);
  ::inet_pton(AF_INET, ethernet::BootloaderGroup, &group.sin_addr);
  const bool routed = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&group), sizeof group) == 0;
  const int error = errno;
  if (probe >= 0)
    ::close(probe);
  if (routed)
    return;
  std::fprintf(stderr,
               "%s: cannot run here: no route for the multicast group %s (%s); run it through scripts/bench, or in a "
               "network namespace that routes the group (tests/in-netns.sh)\n",
               program_invocation_short_name, ethernet::BootloaderGroup, std::strerror(error));
  std::exit(2);
}

}  // namespace strovane::bench
