#include "session/unit_session.h"

namespace strovane {

UnitSession::UnitSession(Platform& given, QObject* parent)
    : QObject(parent),
      platform(given),
      link(given.serialPort, given.pause, diagnostics),
      ports(given.serialPort, given.portCatalog, diagnostics),
      panels(link, given.serialPort),
      commands(link, given.serialPort, given.pause, panels),
      upload(link, given.serialPort, panels, given.dialogs, diagnostics, given.timers.create(FirmwareUpload::ReplyTimeout),
             given.applicationFolder),
      ethernet(given.udp, given.timers) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
  connect(&commands, &PanelCommands::unitIdSet, &records, &RecordEditor::unitIdSet);
  // An upload holds the line: nothing may reopen or reconfigure the port under it.
  connect(&upload, &FirmwareUpload::started, &ports, [this] { ports.setLineHeld(true); });
  connect(&upload, &FirmwareUpload::finished, &ports, [this] { ports.setLineHeld(false); });
  connect(&ethernet, &EthernetMonitor::startupProblem, this, [this](const QString& text) {
    startupReport_.append(text);
    Q_EMIT startupReportChanged();
  });
}

void UnitSession::start() {
  ports.checkcomms();
  ethernet.start();
}

// A reply first lets a waiting block sender judge it, then drives the panels.
void UnitSession::onReply(const QByteArray& payload) {
  upload.onReply(payload);
  panels.applyReply(payload);
}

}  // namespace strovane
