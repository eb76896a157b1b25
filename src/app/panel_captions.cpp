/*
 * Builds the text of a processor frame's labels and buttons from a PanelState; each function reads
 * only the fields it needs, and several fall back to a bare name when the value is not known.
 */
#include "app/panel_captions.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"

namespace strovane::captions {

QString status(const PanelState& panel) {
  switch (panel.mode) {
    case ProcessorMode::Running:
      return QStringLiteral("Running ID=") + QString::number(panel.address);
    case ProcessorMode::Bootloader:
      return QStringLiteral("Bootload Mode");
    case ProcessorMode::Unknown:
      // Unknown breaks out to the return after the switch, which also catches any value not
      // listed.
      break;
  }
  return QStringLiteral("No Communication");
}

QString baud(const PanelState& panel) {
  // heardAtBaud is optional: set to 9600, the caption reads Baud Rate 9600.
  return panel.heardAtBaud ? QStringLiteral("Baud Rate ") + QString::number(*panel.heardAtBaud) : QStringLiteral("Baud Rate");
}

QString serialNumber(const PanelState& panel) {
  return panel.serial.isEmpty() ? QStringLiteral("Serial Number")
                                : QStringLiteral("Serial no ") + hexText(panel.serial, QStringLiteral(" "));
}

QString version(const PanelState& panel) {
  // The version's fields are joined with dots only once versionKnown() says they are set.
  return panel.versionKnown() ? QStringLiteral("Firmware ") + decimalText(panel.version, QStringLiteral("."))
                              : QStringLiteral("Version unavailable");
}

QString versionButton(const PanelState& panel) {
  return panel.scanAddress ? QStringLiteral("Check ID ") + QString::number(*panel.scanAddress) : QStringLiteral("Version");
}

QString bootloadButton(const PanelState& panel) {
  switch (panel.mode) {
    case ProcessorMode::Running:
      return QStringLiteral("Enter Bootload");
    case ProcessorMode::Bootloader:
      return QStringLiteral("Exit Bootload");
    case ProcessorMode::Unknown:
      break;
  }
  return {};
}

QString uploadButton(const PanelState& panel) {
  if (!panel.uploaded)
    return QStringLiteral("Upload");
  // CrLf breaks the caption over two lines: with 12 sent of 60, it reads Programmed 12, then of 60
  // blocks.
  return QStringLiteral("Programmed ") + QString::number(panel.uploaded->sent) + CrLf + QStringLiteral("of ") +
         QString::number(panel.uploaded->total) + QStringLiteral(" blocks");
}

}  // namespace strovane::captions
