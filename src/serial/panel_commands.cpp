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

void PanelCommands::pollStart() {
  link_.sendserialmessage(request::startPolling());
  panels_.pollStarted();
}

void PanelCommands::pollStop() { link_.sendserialmessage(request::stopPolling()); }

void PanelCommands::scan(Processor p, int first, int last) {
  panels_.scanStarted(p);
  for (int address = first; address <= last; ++address) {
    panels_.scanAsking(p, address);
    link_.sendserialmessage(request::version(quint8(address)));
    if (port_.lineSettings().baud == LineSettings::Fast)
      pause_.sleep(FastScanGap);
  }
  panels_.scanEnded(p);
}

void PanelCommands::relayVersion() { scan(Processor::Relay, FirstRelayScanAddress, LastRelayScanAddress); }

void PanelCommands::displayVersion() { scan(Processor::Display, FirstDisplayScanAddress, LastDisplayScanAddress); }

void PanelCommands::bootload(Processor p, const QByteArray& enter, const QByteArray& exit) {
  const bool entering = panels_.panel(p).bootloadCaption == PanelState::EnterBootload;
  panels_.bootloadClicked(p);
  link_.sendserialmessage(entering ? enter : exit);
  panels_.bootloadSent(p);
}

void PanelCommands::relayBootload() {
  const ProcessorIdentity& ids = panels_.ids();
  bootload(Processor::Relay, request::relayBootloadEnter(ids.RelayAddress, ids.RelayID), request::relayBootloadExit(ids.RelayID));
}

void PanelCommands::displayBootload() {
  const ProcessorIdentity& ids = panels_.ids();
  bootload(Processor::Display, request::displayBootloadEnter(ids.DisplayID), request::displayBootloadExit(ids.DisplayID));
}

void PanelCommands::relayIdSet() {
  Q_EMIT unitIdSet(NewRelayId);
  link_.sendserialmessage(request::setUnitId(panels_.ids().RelayID, NewRelayId));
  pause_.sleep(SetIdSettle);
  link_.sendserialmessage(request::version(NewRelayId));
  pause_.sleep(SetIdSettle);
  link_.sendserialmessage(request::version(quint8(NewRelayId + address::DisplayOffset)));
}

}  // namespace strovane
