#include "session/unit_session.h"

namespace strovane {

UnitSession::UnitSession(Platform& given, const SessionOptions& options, QObject* parent)
    : QObject(parent),
      platform(given),
      link(given.serialPort, given.pause, diagnostics, line),
      ports(given.serialPort, given.portCatalog, diagnostics, line),
      panels(link, given.serialPort),
      commands(link, given.serialPort, given.pause, panels),
      upload(link, given.serialPort, line, panels, diagnostics, given.timers.create(FirmwareUpload::ReplyTimeout),
             given.imageFolders(), given.clock),
      ethernet(given.udp, given.timers, given.network, given.clock, options.ethernet),
      ethernetTransfer(given.udp, given.timers, ethernet, given.imageFolders(), given.clock),
      bootloader(ethernet, ethernetTransfer, ethernet.statusEndpoint(), ethernetTransfer.programEndpoint()),
      records(options.defaultSlaveKey),
      programRun(link, given.serialPort, line, ports, given.timers, given.clock, options.productionFiles) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
  connect(&ethernet, &EthernetMonitor::startupProblem, this, &UnitSession::reportStartupProblem);
  // While the chosen module's application answers discovery, the serial input is set aside.
  connect(&ethernet, &EthernetMonitor::changed, &link, [this] { link.setInputGated(ethernet.state().applicationAnswers); });
  connect(&ethernet, &EthernetMonitor::moduleChosen, &bootloader, &BootloaderControls::moduleChosen);
  connect(&ethernet, &EthernetMonitor::statusReplied, &bootloader, &BootloaderControls::statusReplied);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &bootloader, &BootloaderControls::bootloaderLost);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &ethernetTransfer, &EthernetTransfer::bootloaderLost);
}

void UnitSession::start() {
  startSerial();
  startEthernet();
}

void UnitSession::startSerial() { ports.rescan(); }

void UnitSession::startEthernet() {
  ethernet.start();
  if (!ethernetTransfer.bindSocket())
    reportStartupProblem(QStringLiteral("The Ethernet program socket could not be opened (") + ethernetTransfer.errorString() +
                         QStringLiteral("): Ethernet firmware cannot be sent."));
}

bool UnitSession::programUnit() {
  return programRun.start({records.check(), records.selectedIndex() + 1, ports.selectedDevicePath()});
}

bool UnitSession::uploadFirmware(Processor processor) { return upload.start({processor, panels.ids().id(processor), {}}); }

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
