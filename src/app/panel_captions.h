#pragma once

#include "serial/processor_panels.h"

#include <QString>

// What a processor frame's labels and buttons read, in the window's words, from the panel's state.
namespace strovane::captions {

// "No Communication", "Running ID=1", "Bootload Mode".
QString status(const PanelState& panel);
// "Baud Rate", or "Baud Rate 115200": the speed the processor was last heard at.
QString baud(const PanelState& panel);
// "Serial Number", or "Serial no 7D 10 12 34".
QString serialNumber(const PanelState& panel);
// "Version unavailable", or "Firmware 2.1.2".
QString version(const PanelState& panel);
// "Version", or "Check ID" and the address during a scan.
QString versionButton(const PanelState& panel);
// "Enter Bootload" for a running processor, "Exit Bootload" for one in its bootloader, empty while unknown.
QString bootloadButton(const PanelState& panel);
// "Upload", or the blocks sent: "Programmed 12" CR LF "of 60 blocks".
QString uploadButton(const PanelState& panel);

}  // namespace strovane::captions
