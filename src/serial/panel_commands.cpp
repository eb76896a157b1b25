/*
 * Carries out the technician's serial-panel buttons. Each command first asks the link whether the
 * technician holds the line. It then resets or updates the panel through ProcessorPanels and sends
 * requests without waiting for replies. A scan sends one Version request per address, pausing
 * between them only at the fast speed. Setting the relay ID sends the new ID, then asks for
 * versions at the relay's new address and at the display address that goes with it.
 */
#include "serial/panel_commands.h"

#include "platform/pause.h"
#include "platform/serial_port.h"
#include "serial/processor_panels.h"
#include "serial/requests.h"
#include "serial/serial_link.h"

namespace strovane {

using namespace serial;

PanelCommands::PanelCommands(SerialLink& link, SerialPort& port, Pause& pause, ProcessorPanels& panels, QObject* parent)
    : QObject(parent), link_(link), port_(port), pause_(pause), panels_(panels) {}

// This is checked on every call, so a click made while an upload or a run holds the line does
// nothing.
bool PanelCommands::lineIsOurs() const { return link_.heldBy(LineUser::Technician); }

void PanelCommands::startPolling() {
  if (!lineIsOurs())
    return;
  link_.send(LineUser::Technician, request::startPolling());
  // The panels are cleared after the request goes out; status replies fill them again.
  panels_.pollStarted();
}

void PanelCommands::stopPolling() {
  if (lineIsOurs())
    link_.send(LineUser::Technician, request::stopPolling());
}

void PanelCommands::scan(Processor p, int first, int last) {
  if (!lineIsOurs())
    return;
  panels_.scanStarted(p);
  // The bounds are inclusive: the relay scan sends 32 requests (0 to 31) and the display scan
  // sends 122 (128 to 249).
  for (int address = first; address <= last; ++address) {
    panels_.scanAsking(p, address);
    link_.send(LineUser::Technician, request::version(quint8(address)));
    // At any speed other than Fast, the requests go back to back.
    if (port_.lineSettings().baud == LineSettings::Fast)
      pause_.sleep(FastScanGap);
  }
  panels_.scanEnded(p);
}

void PanelCommands::findRelay() { scan(Processor::Relay, FirstRelayScanAddress, LastRelayScanAddress); }

void PanelCommands::findDisplay() { scan(Processor::Display, FirstDisplayScanAddress, LastDisplayScanAddress); }

void PanelCommands::bootload(Processor p, const QByteArray& enter, const QByteArray& exit) {
  if (!lineIsOurs())
    return;
  // The mode is read before bootloadClicked changes the panel. Running selects the enter payload;
  // Bootloader or Unknown selects the exit payload.
  const bool entering = panels_.panel(p).mode == ProcessorMode::Running;
  panels_.bootloadClicked(p);
  link_.send(LineUser::Technician, entering ? enter : exit);
  panels_.bootloadSent(p);
}

void PanelCommands::toggleRelayBootloader() {
  const ProcessorIdentity& ids = panels_.ids();
  // The IDs are read at click time, so they are whatever the last replies reported. The relay's
  // enter request also needs the relay's address.
  bootload(Processor::Relay, request::relayBootloadEnter(ids.relayAddress, ids.relayId), request::relayBootloadExit(ids.relayId));
}

void PanelCommands::toggleDisplayBootloader() {
  const ProcessorIdentity& ids = panels_.ids();
  bootload(Processor::Display, request::displayBootloadEnter(ids.displayId), request::displayBootloadExit(ids.displayId));
}

void PanelCommands::setRelayIdToOne() {
  if (!lineIsOurs())
    return;
  link_.send(LineUser::Technician, request::setUnitId(panels_.ids().relayId, NewRelayId));
  // The first pause lets the relay take the new ID, and the second comes before the display
  // version request at NewRelayId + DisplayOffset.
  pause_.sleep(SetIdSettle);
  link_.send(LineUser::Technician, request::version(NewRelayId));
  pause_.sleep(SetIdSettle);
  link_.send(LineUser::Technician, request::version(quint8(NewRelayId + address::DisplayOffset)));
}

}  // namespace strovane

#include "moc_panel_commands.cpp"
