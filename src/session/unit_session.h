#pragma once

#include "ethernet/bootloader_controls.h"
#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_transfer.h"
#include "platform/platform.h"
#include "production/program_unit_run.h"
#include "production/record_editor.h"
#include "serial/diagnostic_line.h"
#include "serial/line_owner.h"
#include "serial/panel_commands.h"
#include "serial/port_selection.h"
#include "serial/processor_panels.h"
#include "serial/serial_link.h"
#include "session/claimed_run.h"
#include "session/ethernet_procedure.h"
#include "session/port_release.h"
#include "session/unit_identification.h"
#include "session/rack_update.h"
#include "session/serial_upload.h"
#include "session/station.h"
#include "store/record_store.h"
#include "upload/firmware_upload.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace strovane {

// What the session is given besides the platform: where the Ethernet datagrams go (the window uses the module's
// real addresses; a test may point them at ports of its own), and the key a slave record without one is given.
// Also where the production run writes its files (the working folder unless told otherwise).
struct SessionOptions {
  EthernetTargets ethernet;
  QString defaultSlaveKey = production::FactorySlaveKey;
  ProductionFiles productionFiles;
  // The record store the runs claim their records from; none: runs claim nothing (a test of the run alone).
  std::optional<StoreSetup> store;
};

// Everything the window and the command line show and drive, without a widget: every subsystem, owned here and
// wired to one another. The order in which a reply reaches its readers, and every signal from one subsystem to
// another, is set up in this class and nowhere else. The serial line has one owner at a time (`line`): the
// technician's panels, an upload or a production run.
//
// A session is made before the window that shows it and outlives it, so that nothing it owns signals a window
// that is being taken down.
class UnitSession : public QObject {
  Q_OBJECT
 public:
  explicit UnitSession(Platform& platform, const SessionOptions& options = {}, QObject* parent = nullptr);

  // The start-up steps that talk to the outside: the port list, the Ethernet watch (both, for the window; the
  // command line starts what its command needs). Problems that do not stop the window (a socket that cannot be
  // bound) are collected in startupReport().
  void start();
  void startSerial();
  void startEthernet();
  void startStore();
  const QStringList& startupReport() const { return startupReport_; }

  // Program Unit as the window's button asks for it: the record the grid shows, on the port chosen in the list, once
  // the store has given it to this bench (rework: the operator confirmed programming a programmed record again).
  bool programUnit(bool rework = false);
  // After a complete run: the next record the store shows free, after the one programmed (then from the first).
  void chooseNextFreeRecord();
  // An Upload button: the processor's image, to the serial number its bootloader last reported (the serial upload's
  // step of sending the image).
  bool uploadFirmware(Processor processor);

  Platform& platform;
  DiagnosticLine diagnostics;
  LineOwner line;
  SerialLink link;
  PortSelection ports;
  ProcessorPanels panels;
  PanelCommands commands;
  FirmwareUpload upload;
  EthernetMonitor ethernet;
  // Every transfer's blocks go out of this socket and their acknowledgements come back to it.
  std::unique_ptr<UdpEndpoint> programSocket;
  EthernetTransfer ethernetTransfer;
  BootloaderControls bootloader;
  RecordEditor records;
  ProgramUnitRun programRun;
  std::unique_ptr<RecordStore> store;  // none without SessionOptions::store
  ClaimedRun claimedRun;
  // The procedures the faces drive.
  PortRelease portRelease;
  UnitIdentification identification;
  SerialUpload serialUpload;
  EthernetProcedure ethernetProcedure;
  RackUpdate rackUpdate;
  // A slot on each of several ports, on the same store (its runs do not use the session's own line).
  Station station;

 Q_SIGNALS:
  void startupReportChanged();

 private:
  void onReply(const QByteArray& payload);
  void reportStartupProblem(const QString& text);

  QStringList startupReport_;
};

}  // namespace strovane
