#pragma once

#include "platform/platform.h"
#include "serial/diagnostic_line.h"
#include "serial/panel_commands.h"
#include "serial/port_selection.h"
#include "serial/processor_panels.h"
#include "serial/serial_link.h"
#include "upload/firmware_upload.h"

#include <QObject>

namespace strovane {

// Everything the window shows and drives, without a widget: the models of each subsystem, wired to one another
// in the order the unit's replies must reach them.
class UnitSession : public QObject {
  Q_OBJECT
 public:
  explicit UnitSession(Platform& platform, QObject* parent = nullptr);

  Platform& platform;
  qint16 RecordUnitID = 0;
  DiagnosticLine diagnostics;
  SerialLink link;
  PortSelection ports;
  ProcessorPanels panels;
  PanelCommands commands;
  FirmwareUpload upload;

 private:
  void onReply(const QByteArray& payload);
};

}  // namespace strovane
