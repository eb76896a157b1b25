#pragma once

#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_transfer.h"

#include <QString>

// What the Ethernet frames' labels and buttons read, in the window's words, from the chosen module's state.
namespace strovane::captions {

inline const QString NoCommunication = QStringLiteral("No Communication");
inline const QString EnableCapture = QStringLiteral("Enable Capture");
inline const QString CaptureEnabled = QStringLiteral("Capture Enabled\r\nPress to Stop");
inline const QString InitialBootloaderIp = QStringLiteral("xxx.xxx.xxx.xxx");
inline const QString Program = QStringLiteral("Program");

// The labels of the "Ethernet", "Ethernet Firmware" and "Ethernet Bootload" frames; with no module, their start-up
// texts.
struct EthernetFrames {
  QString pcIp = QStringLiteral("-");            // LabelPCIP: this PC's address where the module answered
  QString ethStatus = NoCommunication;           // LabelEthStatus: "Running" while its application answers
  QString ethIp = QStringLiteral("IP Address");  // LabelEthIP
  QString ethBios = QStringLiteral("-");         // LabelEthBIOS
  QString ethMac = QStringLiteral("-");          // LabelETHMAC
  QString bootloadStatus = NoCommunication;      // LabelBootloadStatus: "Running 0000", "Captured 4000"
  QString bootloadId = QStringLiteral("Bootload ID");  // "ID = 3412"
  QString bootloadIp = QStringLiteral("IP Address");
};
EthernetFrames ethernetFrames(const EthernetState& state);

// "Enable Capture", or "Capture Enabled / Press to Stop" while the automatic capture is on.
const QString& captureButton(bool captureOn);
// "Program", "Reading file", "Program 300 / of 30002 blocks", "Programmed / 10 blocks", "No reply / block 3 of 5".
QString programButton(const EthernetTransfer::Shown& shown);

}  // namespace strovane::captions
