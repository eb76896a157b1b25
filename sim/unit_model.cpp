/*
 * Models one unit's relay and display processors, each with its own memory, firmware version,
 * running-or-bootloader mode and received blocks. handle counts each decoded request, applies the
 * silence and no-reply faults, and passes the rest to dispatch. dispatch routes by address byte
 * and mode to handleRelay, handleDisplay or handleBootloader, which read or write ProcessorMemory
 * and build replies as a header plus data. Serial numbers and the unit ID byte live in memory, so
 * a memory write changes addresses and identities at once. pollReplies builds the status replies
 * sent while polling is on.
 */
#include "sim/unit_model.h"

#include "serial/protocol.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUnit, "strovane.sim.unit")

namespace strovane::sim {

using namespace serial;

namespace {
constexpr int SerialSize = reply::SerialSize;
constexpr quint8 FlipLastBit = 0x01;
constexpr quint8 InvertAll = 0xFF;
constexpr int ByteBits = 8;
constexpr int ByteMask = 0xFF;

quint8 at(QByteArrayView bytes, int position) { return quint8(bytes[position]); }
Command commandOf(QByteArrayView request) { return Command(at(request, field::Command)); }

// The request names this serial number (or bootloader identity) at positions 2 to 5.
bool names(QByteArrayView request, const SerialNumber& serial) {
  // A request too short to hold four serial bytes names nothing, rather than being read past its
  // end.
  return request.size() >= field::Serial + SerialSize &&
         request.sliced(field::Serial, SerialSize) == QByteArrayView(toBytes(serial));
}

QByteArray header(quint8 address, Command command, const SerialNumber& serial) {
  return bytes({address, quint8(command)}) + toBytes(serial);
}

int memoryStart(QByteArrayView request) {
  // Big-endian start address from two bytes: high 0x03 and low 0xF0 give 0x03F0.
  return (at(request, field::MemoryStartHigh) << ByteBits) | at(request, field::MemoryStartLow);
}
}  // namespace

UnitModel::UnitModel(const UnitConfig& config, const Faults& faults) : faults_(faults) {
  SerialNumber displaySerial = config.displaySerial;
  // The fault is stored in display memory at construction: the last byte's low bit flips, 34
  // becoming 35, so every display reply carries the altered serial.
  if (faults.displaySerialMismatch)
    displaySerial.back() ^= FlipLastBit;
  relay_.memory.write(memory::RelaySerial, toBytes(config.relaySerial));
  relay_.memory.write(memory::UnitIdByte, bytes({config.unitIdByte}));
  // A longer human serial is cut to HumanSerialSize; a shorter one leaves the rest of the region
  // erased (0xFF).
  relay_.memory.write(memory::HumanSerial, config.humanSerial.first(qMin(config.humanSerial.size(),
                                                                         memory::HumanSerialSize)));
  relay_.version = config.relayVersion;
  display_.memory.write(memory::DisplaySerial, toBytes(displaySerial));
  display_.version = config.displayVersion;
}

SerialNumber UnitModel::serialAt(Processor p, int address) const {
  const QByteArray& mem = state(p).memory.bytes();
  return {quint8(mem[address]), quint8(mem[address + 1]), quint8(mem[address + 2]), quint8(mem[address + 3])};
}

quint8 UnitModel::unitIdByte() const { return quint8(relay_.memory.bytes()[memory::UnitIdByte]); }

quint8 UnitModel::relayAddress() const {
  const quint8 id = unitIdByte();
  return id == unit_id::AliasOfOne ? unit_id::AliasTarget : id;
}

// The display address is derived from the relay's, so changing the unit ID moves both.
quint8 UnitModel::displayAddress() const { return quint8(relayAddress() + address::DisplayOffset); }
SerialNumber UnitModel::relaySerial() const { return serialAt(Processor::Relay, memory::RelaySerial); }
SerialNumber UnitModel::displaySerial() const { return serialAt(Processor::Display, memory::DisplaySerial); }

SerialNumber UnitModel::displayBootloaderIdentity() const {
  const SerialNumber relay = relaySerial();
  // Keeps the relay serial's last two bytes: relay 7D 10 12 34 gives DisplayIdentity0,
  // DisplayIdentity1, 12, 34.
  return {bootloader::DisplayIdentity0, bootloader::DisplayIdentity1, relay[2], relay[3]};
}

QByteArray UnitModel::humanSerial() const {
  return relay_.memory.bytes().mid(memory::HumanSerial, memory::HumanSerialSize);
}

bool UnitModel::silent() const {
  return faults_.silentAfterFrames && requestsDecoded_ >= *faults_.silentAfterFrames;
}

Outcome UnitModel::handle(QByteArrayView request, qint32 baud) {
  if (request.size() < field::Command + 1)
    return {};
  // Silence is judged before counting: with silentAfterFrames 2, requests one and two are handled
  // and the third onward is not, though still counted.
  const bool alreadySilent = silent();
  ++requestsDecoded_;
  if (alreadySilent)
    return {};
  Outcome outcome = dispatch(request, baud);
  // No-reply faults act after dispatch, so the command's effect still happens and only its answer
  // is lost.
  if (faults_.noReplyTo.contains(quint8(commandOf(request))))
    outcome.replies.clear();
  // A write at a listed start address is stored but goes unanswered.
  if (commandOf(request) == Command::MemoryWrite && request.size() > field::MemoryStartLow &&
      faults_.noReplyToWriteAt.contains(quint16(memoryStart(request))))
    outcome.replies.clear();
  return outcome;
}

QList<QByteArray> UnitModel::pollReplies(qint32 baud) const {
  if (!polling_ || silent() || faults_.noReplyTo.contains(quint8(Command::StartPolling)))
    return {};
  QList<QByteArray> replies;
  if (relay_.mode == Mode::Running)
    replies.append(header(relayAddress(), Command::Status, relaySerial()));
  else
    replies.append(header(address::RelayBootloader, Command::Status, relaySerial()));
  if (display_.mode == Mode::Bootloader && baud == bootloader::DisplayBaud)
    replies.append(header(address::DisplayBootloader, Command::Status, displayBootloaderIdentity()));
  QList<QByteArray> repeated;
  // The whole set repeats statusRepliesPerPoll times: 0 sends nothing; 2, with both processors
  // reporting, sends relay, display, relay, display.
  for (int i = 0; i < faults_.statusRepliesPerPoll; ++i)
    repeated += replies;
  return repeated;
}

Outcome UnitModel::dispatch(QByteArrayView request, qint32 baud) {
  const quint8 address = at(request, field::Address);
  const Command command = commandOf(request);
  // Start and stop polling act whatever the processors' modes and are never answered.
  if (address == address::Polling && (command == Command::StartPolling || command == Command::StopPolling)) {
    polling_ = command == Command::StartPolling;
    return {};
  }
  switch (address) {
    case address::RelayBootloader:
      // Bootloader addresses reach only a processor in its bootloader; otherwise the request is
      // dropped here, not tried as a running address.
      return relay_.mode == Mode::Bootloader ? handleBootloader(Processor::Relay, request) : Outcome{};
    case address::DisplayBootloader:
      if (display_.mode == Mode::Bootloader && baud == bootloader::DisplayBaud)
        return handleBootloader(Processor::Display, request);
      return {};
    case address::DisplayBootEntry:
      if (display_.mode == Mode::Running && command == Command::Bootloader && names(request, displaySerial()))
        enterBootloader(Processor::Display);
      return {};
    default:
      break;
  }
  // Reached only after the fixed addresses above, so a unit ID equal to one of them never reaches
  // the relay; AnyRelay works whatever the ID.
  if (relay_.mode == Mode::Running && (address == relayAddress() || address == address::AnyRelay))
    return handleRelay(request);
  if (display_.mode == Mode::Running && address == displayAddress())
    return handleDisplay(request);
  return {};
}

Outcome UnitModel::handleRelay(QByteArrayView request) {
  const SerialNumber serial = relaySerial();
  switch (commandOf(request)) {
    case Command::Version:
      return {{versionReply(Processor::Relay)}};
    case Command::MemoryRead:
      return {readMemory(Processor::Relay, request)};
    case Command::MemoryWrite:
      return {writeMemory(Processor::Relay, request)};
    case Command::Bootloader:
      if (names(request, serial))
        enterBootloader(Processor::Relay);
      return {};
    case Command::SetUnitId:
      // Accepted only at AnyRelay with the unit's own serial, so a unit whose ID is unknown can
      // still be renumbered.
      if (at(request, field::Address) == address::AnyRelay && request.size() > field::NewUnitId &&
          names(request, serial)) {
        const quint8 newId = at(request, field::NewUnitId);
        // Stored in relay memory, so later requests and the reply below use the new address.
        relay_.memory.write(memory::UnitIdByte, bytes({newId}));
        qCDebug(lcUnit) << "unit ID byte now" << newId;
        return {{header(newId, Command::SetUnitId, serial)}};
      }
      return {};
    case Command::WriteHumanSerial:
      // Address, FF, the relay serial number twice, then the 16 bytes.
      if (request.size() == field::HumanSerialData + memory::HumanSerialSize && names(request, serial) &&
          request.sliced(field::Serial + SerialSize, SerialSize) == QByteArrayView(toBytes(serial)))
        relay_.memory.write(memory::HumanSerial, request.sliced(field::HumanSerialData));
      return {};
    default:
      return {};
  }
}

Outcome UnitModel::handleDisplay(QByteArrayView request) {
  switch (commandOf(request)) {
    case Command::Version:
      return {{versionReply(Processor::Display)}};
    case Command::MemoryRead:
      return {readMemory(Processor::Display, request)};
    case Command::MemoryWrite:
      return {writeMemory(Processor::Display, request)};
    case Command::Bootloader:
      // In production the display is sent into its bootloader at its running address, named by the
      // identity its bootloader will answer with.
      if (names(request, displayBootloaderIdentity()))
        enterBootloader(Processor::Display);
      return {};
    default:
      return {};
  }
}

Outcome UnitModel::handleBootloader(Processor p, QByteArrayView request) {
  const SerialNumber identity = p == Processor::Relay ? relaySerial() : displayBootloaderIdentity();
  if (!names(request, identity))
    return {};
  switch (commandOf(request)) {
    case Command::Bootloader:
      state(p).mode = Mode::Running;
      qCDebug(lcUnit) << (p == Processor::Relay ? "relay" : "display") << "leaves its bootloader";
      return {};
    case Command::WriteBlock:
      return writeBlock(p, request);
    case Command::BootloaderProbe:
      if (p == Processor::Display && request.size() == field::Serial + SerialSize)
        return {{request.toByteArray()}};
      return {};
    default:
      return {};
  }
}

Outcome UnitModel::writeBlock(Processor p, QByteArrayView request) {
  // A request shorter than a full block is neither stored nor answered; a longer one is stored,
  // acknowledged with TooMuchData.
  if (request.size() < bootloader::BlockPayloadSize)
    return {};
  ProcessorState& processor = state(p);
  processor.blocks.append(request.sliced(bootloader::BlockHeaderSize, bootloader::BlockDataSize).toByteArray());
  const int block = int(processor.blocks.size());
  // The block counts as received, but the server is told to cut the line instead of answering.
  if (faults_.closeAtBlock == block)
    return {{}, true};
  AckFault result;
  if (request.size() > bootloader::BlockPayloadSize)
    result.status = ack::TooMuchData;
  // A configured ack fault overrides both the default status and TooMuchData.
  if (const auto fault = faults_.ackAtBlock.find(block); fault != faults_.ackAtBlock.end())
    result = fault->second;
  const int index = block - 1;
  QByteArray reply = request.first(bootloader::BlockHeaderSize).toByteArray();
  // The ack echoes the request header, then the zero-based index big-endian: the third block gives
  // 00 02, then status and detail.
  reply += bytes({quint8((index >> ByteBits) & ByteMask), quint8(index & ByteMask), result.status, result.detail});
  return {{reply}};
}

QList<QByteArray> UnitModel::readMemory(Processor p, QByteArrayView request) const {
  if (request.size() != field::MemoryHeaderSize)
    return {};
  const int start = memoryStart(request);
  std::optional<QByteArray> data = state(p).memory.read(start, at(request, field::MemoryCount));
  if (!data)
    return {};
  const int variantByte = memory::HumanSerial + memory::HumanSerialSize - 1;
  // Only the reply's copy of the variant byte is inverted; memory keeps the written value, so a
  // write succeeds but its read-back differs.
  if (p == Processor::Relay && faults_.humanSerialReadsBackWrong && start <= variantByte &&
      variantByte < start + data->size())
    (*data)[variantByte - start] = char(quint8((*data)[variantByte - start]) ^ InvertAll);
  return {request.toByteArray() + *data};
}

QList<QByteArray> UnitModel::writeMemory(Processor p, QByteArrayView request) {
  // The size check comes first so the count byte is read only from a long enough request; the
  // count must then match the data exactly.
  if (request.size() < field::MemoryHeaderSize ||
      request.size() != field::MemoryHeaderSize + at(request, field::MemoryCount))
    return {};
  if (!state(p).memory.write(memoryStart(request), request.sliced(field::MemoryHeaderSize)))
    return {};
  return {request.toByteArray()};
}

QByteArray UnitModel::versionReply(Processor p) const {
  if (p == Processor::Relay)
    return header(relayAddress(), Command::Version, relaySerial()) + toBytes(relay_.version);
  return header(displayAddress(), Command::Version, displaySerial()) + toBytes(display_.version);
}

void UnitModel::enterBootloader(Processor p) {
  ProcessorState& processor = state(p);
  processor.mode = Mode::Bootloader;
  // Entering clears earlier blocks, so numbering restarts at 1 for each update.
  processor.blocks.clear();
  qCDebug(lcUnit) << (p == Processor::Relay ? "relay" : "display") << "enters its bootloader";
}

}  // namespace strovane::sim
