/*
 * Builds every subsystem of the session and wires them together. Members are built in their
 * declaration order, so each one passed to another's constructor has to be declared above it: link
 * before panels, programSocket before ethernetTransfer, store before claimedRun and station.
 * Serial replies fan out through onReply in a fixed order. With a store, loading a record table
 * opens a batch, and each completed run moves the grid to the next free record. start() runs the
 * serial, Ethernet and store start-ups, and problems that do not stop the session collect in the
 * startup report.
 */
#include "session/unit_session.h"

#include "production/record_fields.h"

#include <QFileInfo>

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
      programSocket(given.udp.create()),
      ethernetTransfer(*programSocket, given.timers, ethernet, given.imageFolders(), given.clock),
      bootloader(ethernet, ethernetTransfer, ethernet.statusEndpoint(), *programSocket),
      records(options.defaultSlaveKey),
      programRun(link, given.serialPort, line, ports, given.timers, given.clock, options.productionFiles),
      store(options.store ? std::make_unique<RecordStore>(*options.store, given.timers) : nullptr),
      claimedRun(programRun, store.get(), given.timers, given.clock),
      portRelease(commands, ports, given.serialPort, given.timers),
      identification(panels, commands, portRelease, ports, given.timers),
      serialUpload(upload, panels, commands, ports, given.serialPort, given.timers),
      ethernetProcedure(ethernet, ethernetTransfer, given.timers, given.clock),
      rackUpdate(ethernet, *programSocket, given.timers, given.clock),
      station(records, store.get(),
              SlotParts{given.portCatalog, given.timers, given.clock, given.pause, store.get(), options.productionFiles},
              given.newSerialPort, options.defaultSlaveKey) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
  // Ethernet start-up problems go into the same report as the program socket's problem.
  connect(&ethernet, &EthernetMonitor::startupProblem, this, &UnitSession::reportStartupProblem);
  // While the chosen module's application answers discovery, the serial input is set aside.
  connect(&ethernet, &EthernetMonitor::changed, &link, [this] { link.setInputGated(ethernet.state().applicationAnswers); });
  connect(&ethernet, &EthernetMonitor::moduleChosen, &bootloader, &BootloaderControls::moduleChosen);
  connect(&ethernet, &EthernetMonitor::statusReplied, &bootloader, &BootloaderControls::statusReplied);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &bootloader, &BootloaderControls::bootloaderLost);
  connect(&ethernet, &EthernetMonitor::bootloaderLost, &ethernetTransfer, &EthernetTransfer::bootloaderLost);
  if (store) {
    // Every bench that opens the same file works on the same batch; its records are known by their identities,
    // worked out on the store's thread from a copy of the table (its bytes are shared, not copied).
    connect(&records, &RecordEditor::recordsReplaced, store.get(), [this] {
      const RecordTable table = records.table();
      store->openBatch(table.bytes(), QFileInfo(records.loadedPath()).fileName(), int(table.size()), [table] {
        QList<RecordIdentity> identities;
        identities.reserve(table.size());
        // Record numbers count from 1: row 0 is record 1, matching the index + 1 used by
        // programUnit and chooseNextFreeRecord.
        for (qsizetype row = 0; row < table.size(); ++row)
          identities.append(recordIdentity(int(row) + 1, table.field(row, production::Instance),
                                           table.field(row, production::Key)));
        return identities;
      });
    });
    connect(&programRun, &ProgramUnitRun::finished, this, [this](const RunOutcome& outcome) {
      // Only a completed run moves the selection on; a failed or stopped run leaves the grid on
      // the same record.
      if (outcome.completed)
        chooseNextFreeRecord();
    });
  }
}

// Walks forward from the selected row and wraps around. With 5 rows and row 3 selected, it checks
// rows 4, 0, 1 and 2 (records 5, 1, 2, 3) and takes the first that the store reports Free. The
// last step lands on the current row, and the index check skips it. If nothing is free, or the
// table is empty, the selection stays. store is read without a check, so this needs a session that
// has a record store.
void UnitSession::chooseNextFreeRecord() {
  const int count = int(records.table().size());
  const int current = records.selectedIndex();
  for (int step = 1; step <= count; ++step) {
    const int index = (current + step) % count;
    if (index != current && store->record(index + 1).status == StoredRecord::Status::Free) {
      records.chooseRecord(index);
      return;
    }
  }
}

void UnitSession::start() {
  startSerial();
  startEthernet();
  startStore();
}

void UnitSession::startStore() {
  if (store)
    store->start();
}

void UnitSession::startSerial() { ports.rescan(); }

void UnitSession::startEthernet() {
  ethernet.start();
  // Port 0 lets the system pick a free local port.
  if (!programSocket->bind(0))
    reportStartupProblem(QStringLiteral("The Ethernet program socket could not be opened (") + programSocket->errorString() +
                         QStringLiteral("): Ethernet firmware cannot be sent."));
}

bool UnitSession::programUnit(bool rework) {
  // The claimed run gets the table's check result, the selected row as a record number from 1, and
  // the listed port; the result is whatever claimedRun.start returns.
  return claimedRun.start({records.check(), records.selectedIndex() + 1, ports.selectedDevicePath()}, rework);
}

bool UnitSession::uploadFirmware(Processor processor) { return serialUpload.sendImage(processor); }

void UnitSession::reportStartupProblem(const QString& text) {
  // Problems are appended in the order they come, and listeners re-read the whole list on each
  // signal.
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

#include "moc_unit_session.cpp"
