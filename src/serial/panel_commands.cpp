#include "serial/panel_commands.h"

#include "platform/pause.h"
#include "platform/serial_port.h"
#include "serial/processor_panels.h"
#include "serial/requests.h"
#include "serial/serial_link.h"

namespace strovane {

using namespace serial;

namespace {
constexpr quint8 NewRelayId = 1;
}

PanelCommands::PanelCommands(SerialLink& link, SerialPort& port, Pause& pause, ProcessorPanels& panels,
                             qint16& recordUnitId, QObject* parent)
    : QObject(parent), link_(link), port_(port), pause_(pause), panels_(panels), recordUnitId_(recordUnitId) {}

void PanelCommands::pollStart() {
  link_.sendserialmessage(request::startPolling());
  panels_.relay.reset();
  panels_.ids.RelayAddress = 0;
  panels_.relay.bootloadCaption.clear();
  panels_.relay.idSetEnabled = false;
  panels_.display.bootloadCaption.clear();
  panels_.display.reset();
  panels_.notify();
}

void PanelCommands::pollStop() { link_.sendserialmessage(request::stopPolling()); }

void PanelCommands::scan(PanelState& panel, int first, int last) {
  panel.bootloadCaption.clear();
  panel.bootloadEnabled = false;
  panel.reset();
  panels_.notify();
  for (int address = first; address <= last; ++address) {
    panel.versionCaption = QStringLiteral("Check ID ") + QString::number(address);
    panels_.notify();
    link_.sendserialmessage(request::version(quint8(address)));
    if (port_.lineSettings().baud == LineSettings::Fast)
      pause_.sleep(FastScanGap);
    panel.versionCaption = QStringLiteral("Version");
  }
  panels_.notify();
}

void PanelCommands::relayVersion() { scan(panels_.relay, FirstRelayScanAddress, LastRelayScanAddress); }

void PanelCommands::displayVersion() { scan(panels_.display, FirstDisplayScanAddress, LastDisplayScanAddress); }

void PanelCommands::bootload(PanelState& panel, const QByteArray& enter, const QByteArray& exit) {
  panel.bootloadEnabled = false;
  panel.uploadEnabled = false;
  panel.uploadCaption = QStringLiteral("Upload");
  link_.sendserialmessage(panel.bootloadCaption == PanelState::EnterBootload ? enter : exit);
  panel.reset();
  panel.bootloadCaption.clear();
}

void PanelCommands::relayBootload() {
  const ProcessorIdentity& ids = panels_.ids;
  bootload(panels_.relay, request::relayBootloadEnter(ids.RelayAddress, ids.RelayID), request::relayBootloadExit(ids.RelayID));
  panels_.ids.RelayAddress = 0;
  panels_.relay.idSetEnabled = false;
  panels_.notify();
}

void PanelCommands::displayBootload() {
  const ProcessorIdentity& ids = panels_.ids;
  bootload(panels_.display, request::displayBootloadEnter(ids.DisplayID), request::displayBootloadExit(ids.DisplayID));
  panels_.notify();
}

void PanelCommands::relayIdSet() {
  recordUnitId_ = NewRelayId;
  link_.sendserialmessage(request::setUnitId(panels_.ids.RelayID, NewRelayId));
  pause_.sleep(SetIdSettle);
  link_.sendserialmessage(request::version(NewRelayId));
  pause_.sleep(SetIdSettle);
  link_.sendserialmessage(request::version(quint8(NewRelayId + address::DisplayOffset)));
}

}  // namespace strovane
