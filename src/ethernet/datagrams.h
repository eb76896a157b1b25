#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// The datagrams of the Ethernet module, built and read without any I/O.
namespace strovane::ethernet {

// The 28 bytes of the discovery text.
QByteArray discoveryRequest();
// 5A A5 00 00 00 00 00.
QByteArray statusRequest();
// 5A A5, the identity, 12 34, the command.
QByteArray capture(const QByteArray& bootloaderId);
QByteArray release(const QByteArray& bootloaderId);
// 5A A5, the identity, the sequence field of `sequence`, 01, the four octets.
QByteArray setIp(const QByteArray& bootloaderId, int sequence, const std::array<quint8, 4>& octets);
// 5A A5, the identity, the sequence field of `sequence`, 04, 24 image bytes.
QByteArray programBlock(const QByteArray& bootloaderId, int sequence, QByteArrayView data);

// The two sequence bytes: the high byte is sequence / 256 rounded to the nearest whole number, halves to even
// (not the truncated quotient: 200 gives 01 C8, 128 gives 00 80, 384 gives 02 80), the low byte sequence % 256.
// The module's bootloader was built against exactly this.
std::array<quint8, 2> sequenceBytes(int sequence);

struct DiscoveryReply {
  QString netbiosName;  // its first 15 characters
  QString mac;          // characters 18 to 34
};
// The module application's answer: its NetBIOS name (15 printable characters, or fewer padded with NULs), two
// characters that are not read, and its MAC address as text (six pairs of hexadecimal digits with one separator
// character between them); anything after is not read. Anything else (another device's answer on the same port,
// junk) is not the module's.
std::optional<DiscoveryReply> parseDiscoveryReply(QByteArrayView datagram);

// The bootloader's answers are 19 bytes, of which only what is named here is read: whatever a module writes in the
// others (bytes 0 to 9 and 18 of a status answer, all but byte 17 of an acknowledgement) is its own business, and an
// answer is never dropped for it.
struct StatusReply {
  QByteArray identity;  // offsets 10 and 11, as received
  std::array<quint8, 4> ipv4{};
  quint8 state = 0;
  quint8 code = 0;
};
// Any datagram of exactly 19 bytes on the status socket is a status answer.
std::optional<StatusReply> parseStatusReply(QByteArrayView datagram);

struct Acknowledgement {
  quint8 code = 0;  // offset 17: 8 when the image is complete
  // When the answer's first seven bytes are a program block's header of the bootloader it was read for (5A A5, its
  // identity, a sequence field, 04): that sequence field. A module that repeats the block's header there says which
  // block it acknowledges, so a duplicate or a stray for another block can be told apart; one that writes anything
  // else there says nothing of the kind.
  std::optional<int> repeatedSequence;
};
// Any datagram of exactly 19 bytes on the program socket is an acknowledgement; `identity` is the bootloader's the
// transfer is bound to.
std::optional<Acknowledgement> parseAcknowledgement(QByteArrayView datagram, const QByteArray& identity);
// The sequence field of a block as it goes out: the bytes of sequenceBytes() as one number.
int sequenceField(int sequence);

// A bootloader IP address as typed: four whole decimal parts of 0 to 255, the first 1 to 223, the last 1 to
// 254, and not the bootloader group's own address.
struct IpCheck {
  bool valid = false;
  // The parts that were whole numbers of 0 to 255, in their places; the others stay as given.
  std::array<qint16, 5> bytes{};
};
IpCheck checkBootloaderIp(const QString& text, std::array<qint16, 5> previous);

}  // namespace strovane::ethernet
