#pragma once

#include <QtGlobal>

// Wire constants of the UDP exchanges with the unit's Ethernet module: the discovery broadcast its application
// answers, and the datagrams to its bootloader on a multicast group.
namespace strovane::ethernet {

inline constexpr char DiscoveryHost[] = "255.255.255.255";
inline constexpr quint16 DiscoveryPort = 30303;
inline constexpr char BootloaderGroup[] = "230.10.10.11";
inline constexpr quint16 BootloaderPort = 16388;
inline constexpr char DiscoveryText[] = "Strovane : who is out there?";
// A capture goes this many times in a row, once a status round at the most, since a datagram may be lost.
inline constexpr int CaptureRepeats = 3;

// Discovery reply: the NetBIOS name, two separator characters, then from offset 17 the MAC address as text.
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
inline constexpr int Identity = 2;  // 2 bytes: BootloaderID (nothing in the status request: 00 00)
inline constexpr int Sequence = 4;  // 2 bytes: a block sequence number, or the constant 12 34
inline constexpr int Command = 6;
inline constexpr int Size = 7;
inline constexpr quint8 FixedSequenceHigh = 0x12;  // the constant sequence field of capture and release
inline constexpr quint8 FixedSequenceLow = 0x34;
}  // namespace header

enum class Command : quint8 {
  Status = 0x00,
  SetIp = 0x01,
  Capture = 0x03,
  ProgramBlock = 0x04,
  Release = 0x09,
};

inline constexpr int IdentitySize = 2;
inline constexpr int Ipv4Size = 4;
inline constexpr int SetIpSize = header::Size + Ipv4Size;
inline constexpr int BlockDataSize = 24;  // image bytes in one program block
inline constexpr int ProgramBlockSize = header::Size + BlockDataSize;
inline constexpr int LastSequence = 30000;  // the block sequence runs 1 to 30000, then starts again at 1

// Status reply and program acknowledgement: exactly 19 bytes. Only the offsets named here are read; the module may
// write anything in the others.
namespace reply {
inline constexpr int Size = 19;
inline constexpr int Identity = 10;  // 2 bytes
inline constexpr int Ipv4 = 12;      // 4 bytes, first octet first
inline constexpr int State = 16;
inline constexpr int Code = 17;
inline constexpr quint8 Running = 0x00;   // the application runs
inline constexpr quint8 Captured = 0x40;  // held in the bootloader
inline constexpr quint8 Programmed = 0x08;  // code: the last block of the image has been stored
}  // namespace reply

}  // namespace strovane::ethernet
