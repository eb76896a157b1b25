#pragma once

#include "platform/colour.h"
#include "platform/port_catalog.h"
#include "platform/serial_port.h"

#include <QList>
#include <QObject>
#include <QString>

namespace strovane {

class DiagnosticLine;
class SerialPort;

// The "Serial Port" panel's port handling: which ports exist, which one is open, and the line speed.
// The serial panel (baud and poll buttons, both processor frames) is usable exactly while the port is open.
class PortSelection : public QObject {
  Q_OBJECT
 public:
  PortSelection(SerialPort& port, PortCatalog& catalog, DiagnosticLine& diagnostics, QObject* parent = nullptr);

  // Rebuilds the port list: every numbered device that does not turn out to be missing when opened is
  // listed, a busy one included. Leaves the port closed with nothing selected.
  void checkcomms();
  // The technician chose list entry `index` (-1: none). Closes the open port, then opens the chosen one.
  void listcommClick(int index);
  // "Refresh List" while closed, "Close Port" while open.
  void cmdSerialClick();
  // Toggles the line speed between 9600 and 115200 baud, reopening the port.
  void commandSerialBaudClick();
  // Closes the port exactly as Close Port does: no selection, "Refresh List" on the button face. A close that
  // comes from elsewhere (the port lost, another part of the tool) ends the same way.
  void closePort();

  // For the production run, which owns the line while it programs a unit:
  // closes the port and keeps it chosen, for the next run to open again (the button reads "Refresh List");
  void releasePort();
  // opens the chosen port when it is closed, at the line speed set;
  OpenResult reopenSelected();
  // sets the line speed, closing and opening an open port again at the new speed.
  OpenResult reopenAt(qint32 baud);
  void setLineSpeed(qint32 baud);

  // While something depends on the line staying as it is (an upload under way), the technician cannot
  // reopen, close or reconfigure it: the port list, Refresh/Close and the baud toggle are off, and their clicks
  // are ignored. The port can still be lost, and closed by closePort().
  void setLineHeld(bool held);
  bool lineHeld() const { return lineHeld_; }

  const QList<NumberedPort>& entries() const { return entries_; }
  int selectedIndex() const { return selected_; }
  bool portOpen() const;
  QString cmdSerialCaption() const { return cmdSerialCaption_; }
  colour::Value cmdSerialColour() const { return cmdSerialColour_; }
  bool cmdSerialEnabled() const { return cmdSerialEnabled_; }
  QString baudCaption() const { return baudCaption_; }

  static inline const QString RefreshCaption = QStringLiteral("Refresh List");
  static inline const QString CloseCaption = QStringLiteral("Close Port");

 Q_SIGNALS:
  void changed();

 private:
  void setSelected(int index);
  void showOpen(const NumberedPort& entry);  // the button offers Close, in green
  void showClosed();                         // the button offers Refresh List again
  void onOpenChanged(bool open);
  // The list entry of the open port as the messages name it: "COM3 (/dev/ttyUSB0)".
  QString openPortName() const;

  SerialPort& port_;
  PortCatalog& catalog_;
  DiagnosticLine& diagnostics_;
  QList<NumberedPort> entries_;
  int selected_ = -1;
  NumberedPort opened_;      // the entry last opened from the list
  bool portBusyHere_ = false;  // this panel is opening or closing the port itself
  bool lineHeld_ = false;
  QString cmdSerialCaption_ = RefreshCaption;
  colour::Value cmdSerialColour_ = colour::ButtonFace;
  bool cmdSerialEnabled_ = true;
  QString baudCaption_ = QStringLiteral("Baud Rate 9600,n,8,1");
};

}  // namespace strovane
