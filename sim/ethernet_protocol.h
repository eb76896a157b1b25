#pragma once

#include "ethernet/ethernet_protocol.h"

// The simulated module speaks the wire constants of the tool's Ethernet protocol; these are the names it keeps
// its own state by.
namespace strovane::sim::ethernet {

using namespace strovane::ethernet;

using BootCommand = strovane::ethernet::Command;

enum class BootState : quint8 {
  Running = strovane::ethernet::reply::Running,
  Captured = strovane::ethernet::reply::Captured,
};

inline constexpr quint8 CodeNone = 0x00;
inline constexpr quint8 CodeProgrammed = strovane::ethernet::reply::Programmed;

}  // namespace strovane::sim::ethernet
