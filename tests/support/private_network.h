#pragma once

namespace strovane::test {

// Runs this program again through tests/in-netns.sh, in a network namespace of its own (root needed): loopback up,
// with broadcast and multicast routed to it, so that the window's discovery broadcast and the bootloader group stay
// on this machine. Returns at once when already inside one (STROVANE_IN_NETNS set); otherwise does not return, and
// exits with a message when the script cannot be run.
void enterPrivateNetwork(char* argv[]);

}  // namespace strovane::test
