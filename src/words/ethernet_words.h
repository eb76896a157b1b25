#pragma once

#include "ethernet/ethernet_modules.h"
#include "ethernet/module_update.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace strovane {

class RackUpdate;

// "STROVANE-PDU 192.168.1.50", as the module selector lists it, with " (gone)" or " (captured)".
QString moduleLabel(const ModuleInfo& module);
// Everything known of a module, for the selector's tooltip.
QString moduleDetails(const ModuleInfo& module, ModuleInfo::TimePoint now);
// "STROVANE-PDU 192.168.1.50", or the name asked for when none answered to it.
QString updateName(const ModuleUpdateState& update);
// How an update stands or ended, in a few words: "sending 120 of 400", "programmed", "no reply at block 3 of 10,
// tried twice".
QString updateStatus(const ModuleUpdateState& update);
// Where and why it failed, in words; empty when it did not.
QString updateProblem(const ModuleUpdateState& update);
// The result as a token for scripts: "programmed", "not_found", "no_acknowledgement", ...
QString updateResultToken(const ModuleUpdateState& update);
// A time as a rack update shows it: seconds to a tenth ("6.3").
QString secondsText(std::chrono::milliseconds took);
// How a rack update stands or ended, in a sentence: "Listening for Ethernet modules.", "2 of 3 modules programmed in
// 8.1 s; failed: STROVANE-PDU-2 127.0.0.2. Left captured: STROVANE-PDU-2 127.0.0.2."
QString rackSummary(const RackUpdate& rack);
// The names of the modules a rack update left captured.
QStringList leftCapturedNames(const RackUpdate& rack);

}  // namespace strovane
