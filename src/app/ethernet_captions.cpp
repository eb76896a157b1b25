/*
 * Turns the chosen module's state into the Ethernet frames' label texts and the capture and
 * program buttons' captions. Any field the module has not reported keeps its EthernetFrames
 * default, and an unknown boot state reads as no communication.
 */
#include "app/ethernet_captions.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"

namespace strovane::captions {
namespace {
QString bootStateText(BootState state) {
  switch (state) {
    case BootState::Running:
      return QStringLiteral("Running");
    case BootState::Captured:
      return QStringLiteral("Captured");
    case BootState::Unknown:
      break;
  }
  return NoCommunication;
}
}  // namespace

EthernetFrames ethernetFrames(const EthernetState& state) {
  EthernetFrames f;
  // With no module, every label keeps its start-up text.
  if (!state.module)
    return f;
  const ModuleInfo& module = *state.module;
  if (!module.pcAddress.isEmpty())
    f.pcIp = module.pcAddress;
  if (module.applicationAnswers)
    f.ethStatus = QStringLiteral("Running");
  // The address, NetBIOS and MAC fields are filled together, and only once a NetBIOS name has
  // arrived.
  if (!module.netbiosName.isEmpty()) {
    f.ethIp = module.address.toString();
    f.ethBios = module.netbiosName;
    f.ethMac = module.mac;
  }
  f.bootloadStatus = bootStateText(module.bootState);
  // State codes follow the state word, as in "Captured 4000".
  if (!module.stateCodes.isEmpty())
    f.bootloadStatus += QLatin1Char(' ') + module.stateCodes.join(QLatin1Char(' '));
  if (!module.bootloaderId.isEmpty()) {
    f.bootloadId = QStringLiteral("ID = ") + module.bootloadId();
    const auto& ip = module.bootloaderIp;
    // The first four bytes of the bootloader address, joined by dots.
    f.bootloadIp = decimalText(bytes({ip[0], ip[1], ip[2], ip[3]}), QStringLiteral("."));
  }
  return f;
}

const QString& captureButton(bool captureOn) {
  return captureOn ? CaptureEnabled : EnableCapture;
}

QString programButton(const EthernetTransfer::Shown& shown) {
  using Kind = EthernetTransfer::Shown::Kind;
  // Counting at block 300 of 30002 reads "Program 300", a line break, then "of 30002 blocks".
  const QString count = QString::number(shown.blockCount);
  switch (shown.kind) {
    case Kind::ReadingFile:
      return QStringLiteral("Reading file");
    case Kind::Counting:
      return QStringLiteral("Program ") + QString::number(shown.block) + CrLf + QStringLiteral("of ") + count +
             QStringLiteral(" blocks");
    case Kind::Programmed:
      return QStringLiteral("Programmed") + CrLf + count + QStringLiteral(" blocks");
    case Kind::NoReply:
      return QStringLiteral("No reply") + CrLf + QStringLiteral("block ") + QString::number(shown.block) +
             QStringLiteral(" of ") + count;
    case Kind::Idle:
      break;
  }
  return Program;
}

}  // namespace strovane::captions
