#pragma once

#include <QSet>
#include <QtGlobal>

#include <map>
#include <optional>

// Failures a simulated unit shows on demand, each off by default. Block numbers count from 1, the first
// block received since the bootloader was entered (its acknowledgement carries index 0).
namespace strovane::sim {

struct AckFault {
  quint8 status = 0;
  quint8 detail = 0;
};

struct Faults {
  // Requests with these command codes are carried out but never answered (0x26 silences the polling).
  QSet<quint8> noReplyTo;
  // Memory writes that start at these addresses are carried out but never answered.
  QSet<quint16> noReplyToWriteAt;
  // Every reply frame carries its checksum plus one.
  bool badChecksum = false;
  // The display's serial digits differ from the relay's (its last serial byte is changed).
  bool displaySerialMismatch = false;
  // The acknowledgement of block k carries this status and detail instead of 0 and 0.
  std::map<int, AckFault> ackAtBlock;
  // The unit answers the first N requests it decodes, then nothing more, polling included.
  std::optional<int> silentAfterFrames;
  // Reads of the human-readable serial number return its last (variant) byte inverted.
  bool humanSerialReadsBackWrong = false;
  // Block k is not answered: the unit closes its pseudo-terminal instead, mid-transfer.
  std::optional<int> closeAtBlock;
  // Bytes of line noise sent ahead of every reply frame; they never hold the byte 0x10, so frames stay whole.
  int garbageBeforeReply = 0;
  // Each poll's status replies go out this many times, as a line the tool reads late holds several polls at once.
  int statusRepliesPerPoll = 1;
};

}  // namespace strovane::sim
