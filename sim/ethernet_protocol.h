#pragma once

#include <QtGlobal>

// Wire constants of the UDP exchanges with the unit's Ethernet module: the discovery broadcast answered by
// its application, and the bootloader datagrams sent to a multicast group.
namespace strovane::sim::ethernet {

inline constexpr quint16 DiscoveryPort = 30303;
inline constexpr quint16 BootloaderPort = 16388;
inline constexpr char BootloaderGroup[] = "230.10.10.11";
inline constexpr char DiscoveryText[] = "Strovane : who is out there?";

// Discovery reply: the NetBIOS name, two separator characters, the MAC address as text.
namespace discovery {
inline constexpr int NameSize = 15;
inline constexpr char Separator[] = "\r\n";
inline constexpr int MacOffset = 17;
inline constexpr int MacSize = 17;
}  // namespace discovery

// Every datagram to the bootloader starts with this header; command data follow it.
namespace header {
inline constexpr quint8 Magic0 = 0x5A;
inline constexpr quint8 Magic1 = 0xA5;
inline constexpr int Identity = 2;  // 2 bytes, the bootloader's identity (00 00 in the status request)
inline constexpr int Sequence = 4;  // 2 bytes, high byte first
inline constexpr int Command = 6;
inline constexpr int Size = 7;
}  // namespace header

enum class BootCommand : quint8 {
  Status = 0x00,
  SetIp = 0x01,
  Capture = 0x03,
  ProgramBlock = 0x04,
  Release = 0x09,
};

inline constexpr int IdentitySize = 2;
inline constexpr int Ipv4Size = 4;
inline constexpr int SetIpSize = header::Size + Ipv4Size;
inline constexpr int BlockDataSize = 24;
inline constexpr int ProgramBlockSize = header::Size + BlockDataSize;

// Status reply and programming acknowledgement, 19 bytes each.
namespace reply {
inline constexpr int Identity = 10;  // 2 bytes
inline constexpr int Ipv4 = 12;      // 4 bytes, first octet first
inline constexpr int State = 16;
inline constexpr int Code = 17;
inline constexpr int Size = 19;
}  // namespace reply

enum class BootState : quint8 {
  Running = 0x00,   // the application runs
  Captured = 0x40,  // held in the bootloader
};

inline constexpr quint8 CodeNone = 0x00;
inline constexpr quint8 CodeProgrammed = 0x08;  // the last block of the image has been stored

}  // namespace strovane::sim::ethernet
