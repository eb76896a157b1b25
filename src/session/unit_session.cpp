#include "session/unit_session.h"

namespace strovane {

UnitSession::UnitSession(Platform& platform, QObject* parent)
    : QObject(parent),
      platform(platform),
      link(platform.serialPort, platform.pause, diagnostics),
      ports(platform.serialPort, platform.portCatalog, diagnostics),
      panels(link, platform.serialPort),
      commands(link, platform.serialPort, platform.pause, panels),
      upload(link, platform.serialPort, panels, platform.dialogs, diagnostics,
             platform.timers.create(FirmwareUpload::ReplyTimeout), platform.applicationFolder),
      ethernet(platform.udp, platform.timers) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
  connect(&commands, &PanelCommands::unitIdSet, &records, &RecordEditor::unitIdSet);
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
