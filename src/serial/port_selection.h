#pragma once

#include "platform/port_catalog.h"
#include "platform/serial_port.h"
#include "serial/line_owner.h"

#include <QList>
#include <QObject>
#include <QString>

namespace strovane {

class DiagnosticLine;
class SerialPort;

// The "Serial Port" panel's port handling: which ports exist, which one is open, and the line speed.
// The serial panel (baud and poll buttons, both processor frames) is usable exactly while the port is open.
//
// The technician's operations (the list, Refresh/Close, the baud toggle) act only while the technician holds the
// line; an upload or a production run that holds it opens, closes and reopens the port through the operations
// that name their user, and nobody else can. A port lost from under anyone is closed all the same.
class PortSelection : public QObject {
  Q_OBJECT
 public:
  PortSelection(SerialPort& port, PortCatalog& catalog, DiagnosticLine& diagnostics, const LineOwner& owner,
                QObject* parent = nullptr);

  // Rebuilds the port list: every numbered device that does not turn out to be missing when opened is
  // listed, a busy one included. Leaves the port closed with nothing selected.
  void rescan();
  // The technician chose list entry `index` (-1: none). Closes the open port, then opens the chosen one; a port
  // that cannot be opened is named on the diagnostic line with the reason and what to do.
  void choosePort(int index);
  // "Refresh List" while closed, "Close Port" while open.
  void refreshOrClose();
  // Toggles the line speed between 9600 and 115200 baud, reopening the port.
  void toggleLineSpeed();
  // Closes the port exactly as Close Port does: no selection, "Refresh List" on the button face. A close that
  // comes from elsewhere (the port lost, another part of the tool) ends the same way.
  void closePort();

  // For the upload or the run that holds the line (`user`); refused for anyone else:
  // opens the port at `devicePath` when it is not open there already, at the line speed set;
  OpenResult openFor(LineUser user, const QString& devicePath);
  // closes the port and keeps it chosen, for the next run to open again (the button reads "Refresh List");
  void releasePort(LineUser user);
  // sets the line speed, closing and opening an open port again at the new speed;
  OpenResult reopenAt(LineUser user, qint32 baud);
  // sets the line speed of the port, open or not.
  void setLineSpeed(LineUser user, qint32 baud);

  // Someone other than the technician holds the line: the port list, Refresh/Close and the baud toggle are off,
  // and their clicks are ignored.
  bool lineHeld() const { return !owner_.technicianHolds(); }

  const QList<NumberedPort>& entries() const { return entries_; }
  int selectedIndex() const { return selected_; }
  // The device of the chosen entry; empty when none is chosen.
  QString selectedDevicePath() const;
  bool portOpen() const;
  // The Refresh/Close button offers Close Port, in green, from a port opened from the list until it is closed; the
  // list may have lost its selection meanwhile (a second port that would not open), as the button keeps its offer.
  bool offersClose() const { return offersClose_; }
  QString portButtonCaption() const { return offersClose_ ? CloseCaption : RefreshCaption; }
  bool portButtonEnabled() const { return portButtonEnabled_; }
  // "Baud Rate 9600,n,8,1" until the technician first toggles it, then "Baud rate", a line break and the
  // settings; always the speed in use, whoever set it.
  QString baudCaption() const;

  // What the technician reads when a port cannot be opened, with what to do about it: "COM1 (/dev/ttyUSB0)
  // cannot be opened: permission denied; add your user to the dialout group and log in again".
  static QString openFailureText(const NumberedPort& entry, const OpenResult& result);
  // The same for a port named otherwise ("/dev/ttyUSB0", as the command line names a device path).
  static QString openFailureText(const QString& portName, const OpenResult& result);

  static inline const QString RefreshCaption = QStringLiteral("Refresh List");
  static inline const QString CloseCaption = QStringLiteral("Close Port");

 Q_SIGNALS:
  void changed();

 private:
  void setSelected(int index);
  void showOpen(const NumberedPort& entry);  // the button offers Close, in green
  void showClosed();                         // the button offers Refresh List again
  void onOpenChanged(bool open);
  bool mayAct(LineUser user) const;
  void applyLineSpeed(qint32 baud);
  // The list entry of the open port as the messages name it: "COM3 (/dev/ttyUSB0)".
  QString openPortName() const;

  SerialPort& port_;
  PortCatalog& catalog_;
  DiagnosticLine& diagnostics_;
  const LineOwner& owner_;
  QList<NumberedPort> entries_;
  int selected_ = -1;
  NumberedPort opened_;      // the entry last opened from the list
  bool portBusyHere_ = false;  // this panel is opening or closing the port itself
  bool offersClose_ = false;
  bool portButtonEnabled_ = true;
  bool baudToggled_ = false;  // the technician has toggled the speed: the caption takes its second form
};

}  // namespace strovane
