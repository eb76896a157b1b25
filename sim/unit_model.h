#pragma once

#include "sim/faults.h"
#include "sim/processor_memory.h"
#include "sim/unit_config.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>

// The simulated unit without any I/O: a relay and a display processor, each running or in its serial
// bootloader, with their memories. It takes one decoded request payload and the line speed at that
// moment, and gives the reply payloads the unit sends back.
//
// Addressing: the relay answers at its bus address (its unit ID byte, or 1 when the byte is 0x61) and at
// 0xFA; the display at the bus address + 0x80; the bootloaders at 0xFC and 0xFD; 0xFB sends the display
// into its bootloader. The display bootloader hears and answers only at 9600 baud; everything else at any
// speed. A processor in its bootloader does not answer at its running address.
namespace strovane::sim {

enum class Processor { Relay, Display };
enum class Mode { Running, Bootloader };

// What the unit does with one request.
struct Outcome {
  QList<QByteArray> replies;  // payloads, in the order they go on the line
  bool cutLine = false;       // the close-at-block fault: the line closes instead of an answer
};

class UnitModel {
 public:
  // While polling, the unit sends its status replies this often.
  static constexpr std::chrono::milliseconds PollInterval{100};

  explicit UnitModel(const UnitConfig& config = {}, const Faults& faults = {});
  // From the next request on, the unit fails as `faults` says (a cable mended, a fault coming on).
  void setFaults(const Faults& faults) { faults_ = faults; }

  Outcome handle(QByteArrayView request, qint32 baud);
  // The status replies of one polling period (empty when not polling).
  QList<QByteArray> pollReplies(qint32 baud) const;

  bool polling() const { return polling_; }
  // The silent-after fault has struck: nothing more goes out.
  bool silent() const;
  Mode mode(Processor p) const { return state(p).mode; }
  quint8 unitIdByte() const;
  quint8 relayAddress() const;
  quint8 displayAddress() const;
  SerialNumber relaySerial() const;
  SerialNumber displaySerial() const;
  // 3D 10 and the relay serial number's last two bytes: how the display bootloader names itself.
  SerialNumber displayBootloaderIdentity() const;
  QByteArray humanSerial() const;
  const ProcessorMemory& memory(Processor p) const { return state(p).memory; }
  // The 68 code bytes of every block received since the processor last entered its bootloader.
  const QList<QByteArray>& receivedBlocks(Processor p) const { return state(p).blocks; }
  int requestsDecoded() const { return requestsDecoded_; }

 private:
  struct ProcessorState {
    ProcessorMemory memory;
    FirmwareVersion version{};
    Mode mode = Mode::Running;
    QList<QByteArray> blocks;
  };

  ProcessorState& state(Processor p) { return p == Processor::Relay ? relay_ : display_; }
  const ProcessorState& state(Processor p) const { return p == Processor::Relay ? relay_ : display_; }
  SerialNumber serialAt(Processor p, int address) const;

  Outcome dispatch(QByteArrayView request, qint32 baud);
  Outcome handleRelay(QByteArrayView request);
  Outcome handleDisplay(QByteArrayView request);
  Outcome handleBootloader(Processor p, QByteArrayView request);
  Outcome writeBlock(Processor p, QByteArrayView request);
  QList<QByteArray> readMemory(Processor p, QByteArrayView request) const;
  QList<QByteArray> writeMemory(Processor p, QByteArrayView request);
  QByteArray versionReply(Processor p) const;
  void enterBootloader(Processor p);

  ProcessorState relay_;
  ProcessorState display_;
  Faults faults_;
  bool polling_ = false;
  int requestsDecoded_ = 0;
};

}  // namespace strovane::sim
