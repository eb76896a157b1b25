/*
 * Builds and parses the UDP datagrams of the Ethernet bootloader protocol. Every command datagram
 * starts with head(): two magic bytes, the bootloader's identity, two sequence bytes and a command
 * byte. Capture and release use the fixed sequence; set-IP and program-block use a running
 * sequence number followed by their payload. The parsers check size, and for discovery the text's
 * shape, before reading fields, and return nullopt for anything that does not fit.
 * checkBootloaderIp validates the dotted address text the controls edit.
 */
#include "ethernet/datagrams.h"

#include "bytes/byte_values.h"
#include "ethernet/ethernet_protocol.h"

#include <QStringList>

#include <cmath>

namespace strovane::ethernet {
namespace {

constexpr int ByteRange = 256;
constexpr qint16 HighestFirstOctet = 223;  // above it: multicast and reserved
constexpr qint16 BroadcastOctet = 255;

QByteArray head(const QByteArray& bootloaderId, quint8 sequenceHigh, quint8 sequenceLow, Command command) {
  return bytes({header::Magic0, header::Magic1}) + bootloaderId + bytes({sequenceHigh, sequenceLow, quint8(command)});
}

QByteArray sequencedHead(const QByteArray& bootloaderId, int sequence, Command command) {
  const auto [high, low] = sequenceBytes(sequence);
  return head(bootloaderId, high, low, command);
}

}  // namespace

std::array<quint8, 2> sequenceBytes(int sequence) {
  // std::nearbyint rounds halves to even in the default rounding mode.
  const auto high = quint8(int(std::nearbyint(double(sequence) / ByteRange)) % ByteRange);
  // The low byte is the sequence modulo 256; for example, 300 gives a high byte of 1 and a low
  // byte of 44.
  return {high, quint8(sequence % ByteRange)};
}

QByteArray discoveryRequest() { return QByteArray(DiscoveryText); }

// Uses two zero bytes in place of an identity, and a zero sequence.
QByteArray statusRequest() { return head(bytes({0x00, 0x00}), 0x00, 0x00, Command::Status); }

QByteArray capture(const QByteArray& bootloaderId) {
  return head(bootloaderId, header::FixedSequenceHigh, header::FixedSequenceLow, Command::Capture);
}

QByteArray release(const QByteArray& bootloaderId) {
  return head(bootloaderId, header::FixedSequenceHigh, header::FixedSequenceLow, Command::Release);
}

QByteArray setIp(const QByteArray& bootloaderId, int sequence, const std::array<quint8, 4>& octets) {
  return sequencedHead(bootloaderId, sequence, Command::SetIp) + bytes({octets[0], octets[1], octets[2], octets[3]});
}

QByteArray programBlock(const QByteArray& bootloaderId, int sequence, QByteArrayView data) {
  return sequencedHead(bootloaderId, sequence, Command::ProgramBlock) + data.toByteArray();
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isPrintable(char c) { return quint8(c) >= 0x20 && quint8(c) <= 0x7E; }

// Six pairs of hexadecimal digits with one separator between them, the same throughout: "00:04:A3:12:34:56",
// "00-04-a3-12-34-56", "00.04.A3.12.34.56".
bool isMacText(QByteArrayView text) {
  constexpr int Groups = 6;
  // The text must be exactly 17 characters. Positions 2, 5, 8 and so on are separators: each must
  // be printable, not a hex digit, and equal to the one at position 2, so mixing ':' and '-'
  // fails.
  if (text.size() != 3 * Groups - 1)
    return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? (!isPrintable(text[i]) || isHexDigit(text[i]) || text[i] != text[2]) : !isHexDigit(text[i]))
      return false;
  }
  return true;
}

// Printable text, which may be padded with NULs (a name shorter than its field) instead of blanks.
bool isNameText(QByteArrayView text) {
  const qsizetype end = text.indexOf('\0');
  const QByteArrayView name = end < 0 ? text : text.first(end);
  // Every byte is checked: before the first NUL each must be printable, and from it on each must
  // be NUL, so "AB\0C" fails.
  for (qsizetype i = 0; i < text.size(); ++i)
    if (i < name.size() ? !isPrintable(text[i]) : text[i] != '\0')
      return false;
  return true;
}

}  // namespace

std::optional<DiscoveryReply> parseDiscoveryReply(QByteArrayView datagram) {
  // Only MacOffset + MacSize bytes are required; any bytes after the MAC are ignored.
  if (datagram.size() < discovery::MacOffset + discovery::MacSize)
    return std::nullopt;
  const QByteArrayView name = datagram.first(discovery::NameSize);
  const QByteArrayView mac = datagram.sliced(discovery::MacOffset, discovery::MacSize);
  if (!isNameText(name) || !isMacText(mac))
    return std::nullopt;
  const qsizetype padding = name.indexOf('\0');
  // The name is cut at its first NUL, and both fields are read as Latin-1.
  return DiscoveryReply{QString::fromLatin1(padding < 0 ? name : name.first(padding)), QString::fromLatin1(mac)};
}

int sequenceField(int sequence) {
  const auto [high, low] = sequenceBytes(sequence);
  // Gives the two sequence bytes as one 16-bit number, high byte first, in the same layout as an
  // acknowledgement's repeatedSequence.
  return (high << 8) | low;
}

std::optional<StatusReply> parseStatusReply(QByteArrayView datagram) {
  // The size must be exactly reply::Size; the fields are then read at fixed offsets with no
  // further check.
  if (datagram.size() != reply::Size)
    return std::nullopt;
  StatusReply r;
  r.identity = datagram.sliced(reply::Identity, IdentitySize).toByteArray();
  for (int i = 0; i < Ipv4Size; ++i)
    r.ipv4[size_t(i)] = quint8(datagram[reply::Ipv4 + i]);
  r.state = quint8(datagram[reply::State]);
  r.code = quint8(datagram[reply::Code]);
  return r;
}

std::optional<Acknowledgement> parseAcknowledgement(QByteArrayView datagram, const QByteArray& identity) {
  // code is filled for any datagram of the right size. repeatedSequence is filled only when the
  // header matches one sent with this identity and the program-block command.
  if (datagram.size() != reply::Size)
    return std::nullopt;
  Acknowledgement a;
  a.code = quint8(datagram[reply::Code]);
  // The identity is part of the likeness: random bytes look like this header once in 2^40 answers, and only then
  // could an answer be taken for another block's.
  const bool repeatsHeader = quint8(datagram[0]) == header::Magic0 && quint8(datagram[1]) == header::Magic1 &&
                             identity.size() == IdentitySize &&
                             datagram.sliced(header::Identity, IdentitySize) == QByteArrayView(identity) &&
                             quint8(datagram[header::Command]) == quint8(Command::ProgramBlock);
  if (repeatsHeader)
    a.repeatedSequence = (quint8(datagram[header::Sequence]) << 8) | quint8(datagram[header::Sequence + 1]);
  return a;
}

IpCheck checkBootloaderIp(const QString& text, std::array<qint16, 5> previous) {
  IpCheck result{true, previous};
  const QStringList parts = text.split(QLatin1Char('.'));
  // Exactly four dot-separated parts are required; otherwise the previous bytes come back
  // unchanged, with valid false.
  if (parts.size() != 4)
    return {false, previous};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    bool number = !part.isEmpty();
    for (QChar c : part)
      number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Only ASCII digits are accepted, so "+1" and " 1" fail. A failed part keeps its previous byte
    // and checking continues: "10.0.x.5" updates bytes 0, 1 and 3 and keeps byte 2.
    const int value = number ? part.toInt(&number) : -1;
    if (!number || value < 0 || value >= ByteRange)
      result.valid = false;
    else
      result.bytes[size_t(i)] = qint16(value);
  }
  if (result.bytes[0] == 0 || result.bytes[0] > HighestFirstOctet || result.bytes[3] == 0 ||
      result.bytes[3] == BroadcastOctet || text == QLatin1String(BootloaderGroup))
    result.valid = false;
  return result;
}

}  // namespace strovane::ethernet
