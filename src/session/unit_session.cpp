#include "session/unit_session.h"

namespace strovane {

UnitSession::UnitSession(Platform& given, const SessionOptions& options, QObject* parent)
    : QObject(parent),
      platform(given),
      link(given.serialPort, given.pause, diagnostics),
      ports(given.serialPort, given.portCatalog, diagnostics),
      panels(link, given.serialPort),
      commands(link, given.serialPort, given.pause, panels),
      upload(link, given.serialPort, panels, given.dialogs, diagnostics, given.timers.create(FirmwareUpload::ReplyTimeout),
             given.imageFolders(), given.clock),
      ethernet(given.udp, given.timers, given.network, options.ethernet),
      ethernetTransfer(given.udp, given.timers, given.dialogs, ethernet, given.imageFolders(), given.clock),
      bootloader(ethernet, ethernetTransfer, ethernet.statusEndpoint(), ethernetTransfer.programEndpoint()),
      records(given.dialogs, options.defaultSlaveKey),
      programRun(link, given.serialPort, ports, records, given.timers, given.clock, options.productionFiles) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
  connect(&commands, &PanelCommands::unitIdSet, &records, &RecordEditor::unitIdSet);
  // An upload or a production run holds the line: nothing may reopen or reconfigure the port under it.
  connect(&upload, &FirmwareUpload::started, this, &UnitSession::holdTheLine);
  connect(&upload, &FirmwareUpload::finished, this, &UnitSession::holdTheLine);
  connect(&programRun, &ProgramUnitRun::busyChanged, this, &UnitSession::holdTheLine);
  connect(&ethernet, &EthernetMonitor::startupProblem, this, &UnitSession::reportStartupProblem);
  // While the module's application answers discovery, the serial input is set aside.
  connect(&ethernet, &EthernetMonitor::changed, &link, [this] { link.setInputGated(ethernet.state().moduleAnswers()); });
  connect(&ethernet, &EthernetMonitor::statusReplied, &bootloader, &BootloaderControls::statusReplied);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &bootloader, &BootloaderControls::bootloaderLost);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &ethernetTransfer, &EthernetTransfer::bootloaderLost);
}

void UnitSession::start() {
  ports.checkcomms();
  ethernet.start();
  if (!ethernetTransfer.start())
    reportStartupProblem(QStringLiteral("The Ethernet program socket could not be opened (") + ethernetTransfer.errorString() +
                         QStringLiteral("): Ethernet firmware cannot be sent."));
}

void UnitSession::holdTheLine() { ports.setLineHeld(upload.running() || programRun.ProgramBusy()); }

void UnitSession::reportStartupProblem(const QString& text) {
  startupReport_.append(text);
  Q_EMIT startupReportChanged();
}

// A reply first lets a waiting block sender or production step take it, then drives the panels.
void UnitSession::onReply(const QByteArray& payload) {
  upload.onReply(payload);
  programRun.onReply(payload);
  panels.applyReply(payload);
}

}  // namespace strovane
