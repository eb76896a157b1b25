/*
 * Turns the simulator's command line into a SimOptions: addSimOptions declares every option with
 * its help text, and readSimOptions reads them back through a Reader that runs one small parser
 * per option and stores each accepted value into the unit, fault, bench or Ethernet settings. The
 * parsers (number, hexBytes, dottedBytes, humanSerialBytes, ackFault and the lambdas) return an
 * empty optional for text they refuse, and the Reader turns the first such refusal into an error
 * message. Options given more than once are parsed in the order the parser lists their values, so
 * single-valued settings keep the last one, while repeatable faults accumulate in sets or maps.
 */
#include "sim/options.h"

#include "serial/protocol.h"

#include <QCommandLineParser>

#include <limits>

namespace strovane::sim {

namespace {

namespace name {
// Option names as typed after "--"; Reader::fail puts the same text into its error messages, so
// renaming one changes both the command line and the errors.
const QString SerialLink = QStringLiteral("serial-link");
const QString RelaySerial = QStringLiteral("relay-serial");
const QString Units = QStringLiteral("units");
const QString Present = QStringLiteral("present");
const QString Gone = QStringLiteral("gone");
const QString DisplaySerial = QStringLiteral("display-serial");
const QString UnitId = QStringLiteral("unit-id");
const QString relayVersion = QStringLiteral("relay-version");
const QString displayVersion = QStringLiteral("display-version");
const QString HumanSerial = QStringLiteral("human-serial");
const QString Pace = QStringLiteral("pace");
const QString Trace = QStringLiteral("trace");
const QString Udp = QStringLiteral("udp");
const QString Netbios = QStringLiteral("netbios");
const QString Mac = QStringLiteral("mac");
const QString EthIdentity = QStringLiteral("eth-identity");
const QString EthIp = QStringLiteral("eth-ip");
const QString EthImageBytes = QStringLiteral("eth-image-bytes");
const QString NoReply = QStringLiteral("no-reply");
const QString BadChecksum = QStringLiteral("bad-checksum");
const QString DisplaySerialMismatch = QStringLiteral("display-serial-mismatch");
const QString AckStatus = QStringLiteral("ack-status");
const QString SilentAfter = QStringLiteral("silent-after");
const QString NoReplyWrite = QStringLiteral("no-reply-write");
const QString HumanSerialReadbackWrong = QStringLiteral("human-serial-readback-wrong");
const QString CloseAtBlock = QStringLiteral("close-at-block");
const QString Garbage = QStringLiteral("garbage");
const QString EthAckStop = QStringLiteral("eth-ack-stop");
const QString EthAckDelay = QStringLiteral("eth-ack-delay");
const QString EthModules = QStringLiteral("eth-modules");
const QString EthAnswerHead = QStringLiteral("eth-answer-head");
const QString EthCapturedFrom = QStringLiteral("eth-captured-from");
}  // namespace name

// Highest count --eth-modules accepts; the help text of that option states the same range, so the
// two change together.
constexpr int MostModules = 9;

// Largest value a byte-sized option takes; it is also the filler humanSerialBytes pads with.
constexpr int ByteMax = 0xFF;
constexpr int HexBase = 16;
constexpr int DecimalBase = 10;
constexpr int HexDigitsPerByte = 2;
// Both lengths come from the discovery protocol's field sizes, so --mac must fill the MAC field
// exactly and --netbios may not exceed the name field.
constexpr int MacTextSize = ethernet::discovery::MacSize;
constexpr int NetbiosMaxSize = ethernet::discovery::NameSize;
// A --ack-status value splits on ':' into exactly this many parts.
constexpr int AckFaultParts = 3;
// Matched without regard to case, so 0X1F is read like 0x1F.
const QString HexPrefix = QStringLiteral("0x");
const QString Escape = QStringLiteral("\\x");

// Decimal, or hexadecimal after 0x.
std::optional<int> number(const QString& text, int max) {
  // Example: "0x1F" with max 255 gives 31, "300" gives nothing, and "-1" is refused even though
  // toInt reads it; text toInt cannot read, overflow included, leaves ok false.
  bool ok = false;
  const int value = text.startsWith(HexPrefix, Qt::CaseInsensitive) ? text.mid(HexPrefix.size()).toInt(&ok, HexBase)
                                                                     : text.toInt(&ok, DecimalBase);
  if (!ok || value < 0 || value > max)
    return std::nullopt;
  return value;
}

// Hexadecimal digits, two a byte, with an optional 0x.
template <std::size_t N>
std::optional<std::array<quint8, N>> hexBytes(QString text) {
  // The prefix is removed before the length check, so "0x7D101234" and "7D101234" both hold the
  // eight digits a four-byte value needs.
  if (text.startsWith(HexPrefix, Qt::CaseInsensitive))
    text = text.mid(HexPrefix.size());
  if (text.size() != qsizetype(N) * HexDigitsPerByte)
    return std::nullopt;
  std::array<quint8, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    bool ok = false;
    // Bytes are taken in the order written: "03F0" gives {0x03, 0xF0}.
    out[i] = quint8(text.mid(qsizetype(i) * HexDigitsPerByte, HexDigitsPerByte).toInt(&ok, HexBase));
    if (!ok)
      return std::nullopt;
  }
  return out;
}

// Numbers 0 to 255 separated by dots: a firmware version or an IPv4 address.
template <std::size_t N>
std::optional<std::array<quint8, N>> dottedBytes(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != qsizetype(N))
    return std::nullopt;
  std::array<quint8, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    bool ok = false;
    const int value = parts[qsizetype(i)].toInt(&ok, DecimalBase);
    if (!ok || value < 0 || value > ByteMax)
      return std::nullopt;
    out[i] = quint8(value);
  }
  return out;
}

// Latin-1 text in which \xHH stands for any byte; memory past the text stays erased (0xFF).
std::optional<QByteArray> humanSerialBytes(const QString& text) {
  // Decodes left to right into one byte per plain character or per escape; the size limit is
  // checked on the decoded bytes, so an escape counts as one byte, not four.
  QByteArray out;
  for (qsizetype i = 0; i < text.size();) {
    // Escape is the two characters backslash and x; the two characters after it are read as
    // hexadecimal.
    if (text.mid(i, Escape.size()) == Escape) {
      bool ok = false;
      const int value = text.mid(i + Escape.size(), HexDigitsPerByte).toInt(&ok, HexBase);
      if (!ok)
        return std::nullopt;
      out.append(char(value));
      i += Escape.size() + HexDigitsPerByte;
    } else {
      // Characters outside Latin-1 have no single-byte form and make the whole value fail.
      if (text[i].unicode() > ByteMax)
        return std::nullopt;
      out.append(char(text[i].unicode()));
      ++i;
    }
  }
  if (out.size() > serial::memory::HumanSerialSize)
    return std::nullopt;
  // Example: "AB\x01" decodes to 41 42 01 and is padded with 0xFF bytes up to HumanSerialSize, so
  // the stored field always has its full length.
  return out.leftJustified(serial::memory::HumanSerialSize, char(ByteMax));
}

// K:STATUS:DETAIL, each a number.
std::optional<std::pair<int, AckFault>> ackFault(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() != AckFaultParts)
    return std::nullopt;
  // Example: "3:0x10:2" faults block 3 with status 0x10 and detail 2; block 0 is refused, since
  // blocks count from 1.
  const auto block = number(parts[0], std::numeric_limits<int>::max());
  const auto status = number(parts[1], ByteMax);
  const auto detail = number(parts[2], ByteMax);
  if (!block || *block < 1 || !status || !detail)
    return std::nullopt;
  return std::pair{*block, AckFault{quint8(*status), quint8(*detail)}};
}

// Runs per-option parsers over the parser's values and keeps only the first failure: once ok_ is
// false every later each() returns before parsing, so the error names the first bad value in the
// order readSimOptions reads the options, not the order on the command line.
class Reader {
 public:
  Reader(const QCommandLineParser& parser, QString* error) : parser_(parser), error_(error) {}

  bool ok() const { return ok_; }

  // Calls store with the parsed value of every occurrence of the option; a bad value ends the reading.
  template <typename Parse, typename Store>
  void each(const QString& option, const char* expected, Parse parse, Store store) {
    const QStringList values = parser_.values(option);
    for (const QString& value : values) {
      // Checked before each value rather than after, so a failure in an earlier option also stops
      // this one before its first value.
      if (!ok_)
        return;
      if (auto parsed = parse(value))
        store(*parsed);
      else
        fail(option, value, expected);
    }
  }

 private:
  void fail(const QString& option, const QString& value, const char* expected) {
    ok_ = false;
    // error_ may be null, in which case only ok() reports the failure. Example message: "--units
    // x: expected a count from 1".
    if (error_)
      *error_ = QStringLiteral("--") + option + QStringLiteral(" ") + value + QStringLiteral(": expected ") +
                QString::fromLatin1(expected);
  }

  const QCommandLineParser& parser_;
  QString* error_;
  bool ok_ = true;
};

// Counts accept any non-negative int; options that need at least 1 check that in their own parser
// or store.
const auto countValue = [](const QString& text) { return number(text, std::numeric_limits<int>::max()); };
const auto byteValue = [](const QString& text) { return number(text, ByteMax); };
// A single digit gets a leading zero first, so "5" reads as 0x05 and "26" as 0x26; hexBytes<1>
// then demands exactly two digits.
const auto hexCommand = [](const QString& text) {
  auto value = hexBytes<1>(text.size() == 1 ? QStringLiteral("0") + text : text);
  return value ? std::optional<quint8>((*value)[0]) : std::nullopt;
};
// Both compare the QString length in UTF-16 units; textUpTo accepts any length up to size, empty
// included, and textOf only exactly size.
const auto textUpTo = [](qsizetype size) {
  return [size](const QString& text) { return text.size() <= size ? std::optional(text) : std::nullopt; };
};
const auto textOf = [](qsizetype size) {
  return [size](const QString& text) { return text.size() == size ? std::optional(text) : std::nullopt; };
};

}  // namespace

// Options declared without a value name are flags that readSimOptions reads with isSet; the others
// take a value and may be given more than once.
void addSimOptions(QCommandLineParser& parser) {
  parser.addHelpOption();
  parser.addOptions({
      {name::SerialLink, QStringLiteral("Make a symbolic link to the pseudo-terminal at <path>."),
       QStringLiteral("path")},
      {name::Units, QStringLiteral("A bench: <n> units one after another on the port, their serial digits counting "
                                   "up from --relay-serial's. SIGUSR1 unplugs the unit there, or plugs in the next."),
       QStringLiteral("n")},
      {name::Present, QStringLiteral("Each unit of the bench stays plugged in <ms> milliseconds (0, as not given: "
                                     "until SIGUSR1)."),
       QStringLiteral("ms")},
      {name::Gone, QStringLiteral("With --present, the port has no unit for <ms> milliseconds between two (1000)."),
       QStringLiteral("ms")},
      {name::RelaySerial, QStringLiteral("Relay serial number, 8 hex digits (7D101234). The display serial and "
                                         "human serial follow it unless given."),
       QStringLiteral("hex")},
      {name::DisplaySerial, QStringLiteral("Display serial number, 8 hex digits (7D201234)."), QStringLiteral("hex")},
      {name::UnitId, QStringLiteral("Unit ID byte stored after the relay serial (1; 0x61 addresses the relay as 1)."),
       QStringLiteral("n")},
      {name::relayVersion, QStringLiteral("Relay firmware version (2.1.2)."), QStringLiteral("a.b.c")},
      {name::displayVersion, QStringLiteral("Display firmware version (2.1.2)."), QStringLiteral("a.b.c")},
      {name::HumanSerial, QStringLiteral("Human-readable serial number at relay 0x03F0, up to 16 bytes, \\xHH for "
                                         "any byte (KVB3101234_R501\\x01); the rest reads 0xFF."),
       QStringLiteral("text")},
      {name::Pace, QStringLiteral("Bytes take their wire time at the line speed set on the pseudo-terminal.")},
      {name::Trace, QStringLiteral("Write every request decoded to <file>, one JSON object a line."),
       QStringLiteral("file")},
      {name::Udp, QStringLiteral("Serve the Ethernet module too: discovery on UDP 30303, bootloader on 16388 and "
                                 "230.10.10.11.")},
      {name::Netbios, QStringLiteral("NetBIOS name in discovery replies (STROVANE-PDU)."), QStringLiteral("name")},
      {name::Mac, QStringLiteral("MAC address text in discovery replies (00:04:A3:12:34:56)."),
       QStringLiteral("text")},
      {name::EthIdentity, QStringLiteral("Ethernet bootloader identity, 4 hex digits (1234)."), QStringLiteral("hex")},
      {name::EthIp, QStringLiteral("Ethernet bootloader IPv4 address (192.168.1.50)."), QStringLiteral("address")},
      {name::EthImageBytes, QStringLiteral("Size of the Ethernet image the bootloader expects (240)."),
       QStringLiteral("n")},
      {name::NoReply, QStringLiteral("Fault: carry out but never answer command <cmd> (hex, repeatable)."),
       QStringLiteral("cmd")},
      {name::NoReplyWrite, QStringLiteral("Fault: carry out but never answer memory writes starting at <addr> (4 hex "
                                          "digits, repeatable)."),
       QStringLiteral("addr")},
      {name::BadChecksum, QStringLiteral("Fault: every reply frame has a wrong checksum.")},
      {name::DisplaySerialMismatch, QStringLiteral("Fault: the display serial digits differ from the relay's.")},
      {name::AckStatus, QStringLiteral("Fault: acknowledge block k (1 = first) with this status and detail "
                                       "(repeatable)."),
       QStringLiteral("k:status:detail")},
      {name::SilentAfter, QStringLiteral("Fault: answer the first <n> requests, then nothing."), QStringLiteral("n")},
      {name::HumanSerialReadbackWrong, QStringLiteral("Fault: the human serial number reads back with its last "
                                                      "byte inverted.")},
      {name::CloseAtBlock, QStringLiteral("Fault: close the pseudo-terminal when block k arrives."),
       QStringLiteral("k")},
      {name::Garbage, QStringLiteral("Fault: send <n> bytes of line noise ahead of every reply."), QStringLiteral("n")},
      {name::EthModules, QStringLiteral("Serve <n> Ethernet modules, 1 to 9 (1): module k besides the first has \"-k\" "
                                        "after its NetBIOS name, its MAC address, identity and bootloader address each "
                                        "k - 1 higher, and answers from 127.0.0.k."),
       QStringLiteral("n")},
      {name::EthAnswerHead, QStringLiteral("What every Ethernet module writes in bytes 0 to 9 and 18 of its bootloader's "
                                           "answers, which the tool must not read: header (the request's header "
                                           "repeated), zeros or random; not given, each module chooses one at random "
                                           "when it starts."),
       QStringLiteral("form")},
      {name::EthCapturedFrom, QStringLiteral("Where a captured Ethernet bootloader's answers come from: same (the "
                                             "application's address) or an IPv4 address of its own; not given, each "
                                             "module chooses at random between the same address and 127.0.1.k."),
       QStringLiteral("address")},
      {name::EthAckStop, QStringLiteral("Fault: the Ethernet bootloader stops acknowledging after <n> blocks."),
       QStringLiteral("n")},
      {name::EthAckDelay, QStringLiteral("The Ethernet bootloader acknowledges a program block <ms> milliseconds after "
                                         "it arrives, as a module writing its flash does (0: at once); not given, "
                                         "each module chooses 0 to 2 ms at random when it starts."),
       QStringLiteral("ms")},
  });
}

std::optional<SimOptions> readSimOptions(const QCommandLineParser& parser, QString* error) {
  // Fields start from the defaults of SimOptions and its member types, and each option given
  // overwrites or adds to them.
  SimOptions options;
  Reader read(parser, error);
  UnitConfig& unit = options.unit;
  Faults& faults = options.faults;
  EthernetConfig& ethernet = options.ethernet;

  // Read first because it replaces the whole UnitConfig with a healthy one built from this serial;
  // the unit options read after it then override single fields, whatever their place on the
  // command line.
  read.each(name::RelaySerial, "8 hex digits", hexBytes<4>,
            [&](const SerialNumber& serial) { unit = UnitConfig::healthy(serial); });
  // A count of 0 is accepted and raised to 1, so the bench always has at least one unit.
  read.each(name::Units, "a count from 1", countValue, [&](int n) { options.bench.units = qMax(1, n); });
  read.each(name::Present, "a count of milliseconds", countValue,
            [&](int ms) { options.bench.present = std::chrono::milliseconds(ms); });
  read.each(name::Gone, "a count of milliseconds", countValue,
            [&](int ms) { options.bench.gone = std::chrono::milliseconds(ms); });
  read.each(name::DisplaySerial, "8 hex digits", hexBytes<4>,
            [&](const SerialNumber& serial) { unit.displaySerial = serial; });
  read.each(name::UnitId, "a number from 0 to 255", byteValue, [&](int id) { unit.unitIdByte = quint8(id); });
  read.each(name::relayVersion, "three numbers from 0 to 255 joined by dots", dottedBytes<3>,
            [&](const FirmwareVersion& version) { unit.relayVersion = version; });
  read.each(name::displayVersion, "three numbers from 0 to 255 joined by dots", dottedBytes<3>,
            [&](const FirmwareVersion& version) { unit.displayVersion = version; });
  read.each(name::HumanSerial, "up to 16 Latin-1 characters or \\xHH escapes", humanSerialBytes,
            [&](const QByteArray& bytes) { unit.humanSerial = bytes; });

  // The fault sets and the ack map collect every occurrence; a repeated --ack-status for the same
  // block keeps the last one.
  read.each(name::NoReply, "a command code in hex", hexCommand, [&](quint8 code) { faults.noReplyTo.insert(code); });
  read.each(name::NoReplyWrite, "4 hex digits", hexBytes<2>, [&](const std::array<quint8, 2>& at) {
    // The first byte written is the high byte: "03F0" becomes the address 0x03F0.
    faults.noReplyToWriteAt.insert(quint16((at[0] << 8) | at[1]));
  });
  read.each(name::AckStatus, "k:status:detail, block k from 1", ackFault,
            [&](const std::pair<int, AckFault>& fault) { faults.ackAtBlock[fault.first] = fault.second; });
  // Each optional fault is set only when its option is given, the last occurrence winning.
  read.each(name::SilentAfter, "a count", countValue, [&](int n) { faults.silentAfterFrames = n; });
  read.each(name::CloseAtBlock, "a block number from 1", countValue, [&](int k) { faults.closeAtBlock = k; });
  read.each(name::Garbage, "a count", countValue, [&](int n) { faults.garbageBeforeReply = n; });
  // Flags carry no value and so cannot fail the reading.
  faults.badChecksum = parser.isSet(name::BadChecksum);
  faults.displaySerialMismatch = parser.isSet(name::DisplaySerialMismatch);
  faults.humanSerialReadsBackWrong = parser.isSet(name::HumanSerialReadbackWrong);

  read.each(name::Netbios, "up to 15 characters", textUpTo(NetbiosMaxSize),
            [&](const QString& text) { ethernet.netbiosName = text; });
  read.each(name::Mac, "17 characters", textOf(MacTextSize), [&](const QString& text) { ethernet.mac = text; });
  read.each(name::EthIdentity, "4 hex digits", hexBytes<2>,
            [&](const std::array<quint8, 2>& identity) { ethernet.identity = identity; });
  read.each(name::EthIp, "an IPv4 address", dottedBytes<4>,
            [&](const std::array<quint8, 4>& ip) { ethernet.ipv4 = ip; });
  read.each(name::EthImageBytes, "a count", countValue, [&](int n) { ethernet.imageBytes = n; });
  read.each(name::EthAckStop, "a count", countValue, [&](int n) { ethernet.stopAckAfterBlocks = n; });
  read.each(name::EthAckDelay, "a count of milliseconds", countValue,
            [&](int ms) { ethernet.ackDelay = std::chrono::milliseconds(ms); });
  // Accepts only the exact names answerHeadName gives the three forms, compared with case; when
  // the option is absent the config keeps its default.
  read.each(name::EthAnswerHead, "header, zeros or random", [](const QString& text) -> std::optional<AnswerHead> {
    for (AnswerHead head : {AnswerHead::Header, AnswerHead::Zeros, AnswerHead::Random})
      if (text == answerHeadName(head))
        return head;
    return std::nullopt;
  }, [&](AnswerHead head) { ethernet.answerHead = head; });
  read.each(name::EthCapturedFrom, "same or an IPv4 address", [](const QString& text) -> std::optional<QHostAddress> {
    // "same" is stored as a null QHostAddress, which stands for answering from the application's
    // own address; IPv6 and unreadable text are refused.
    if (text == QLatin1String("same"))
      return QHostAddress();
    const QHostAddress address(text);
    return address.protocol() == QAbstractSocket::IPv4Protocol ? std::optional(address) : std::nullopt;
  }, [&](const QHostAddress& address) { ethernet.capturedAnswerFrom = address; });

  // number() caps the value at MostModules and this lambda rejects 0, so the accepted range is 1
  // to 9.
  read.each(name::EthModules, "a count of 1 to 9", [](const QString& text) {
    const auto n = number(text, MostModules);
    return n && *n >= 1 ? n : std::nullopt;
  }, [&](int n) { options.ethernetModules = n; });
  options.udp = parser.isSet(name::Udp);
  options.pace = parser.isSet(name::Pace);
  // value() returns an empty string for an option not given; main takes an empty tracePath as no
  // trace file.
  options.serialLink = parser.value(name::SerialLink);
  options.tracePath = parser.value(name::Trace);
  // Every option is read before this check, but a failure discards the whole result and leaves the
  // caller only the message in *error.
  if (!read.ok())
    return std::nullopt;
  return options;
}

}  // namespace strovane::sim
