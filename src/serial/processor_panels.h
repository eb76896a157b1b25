#pragma once

#include "serial/processor_identity.h"

#include <QObject>
#include <QString>

namespace strovane {

class SerialLink;
class SerialPort;

// What one processor frame shows.
struct PanelState {
  static inline const QString NoCommunication = QStringLiteral("No Communication");
  static inline const QString VersionUnavailable = QStringLiteral("Version unavailable");
  static inline const QString EnterBootload = QStringLiteral("Enter Bootload");
  static inline const QString ExitBootload = QStringLiteral("Exit Bootload");
  static inline const QString BootloadMode = QStringLiteral("Bootload Mode");

  QString status = NoCommunication;
  QString baud = QStringLiteral("Baud Rate");
  QString serialNumber = QStringLiteral("Serial Number");
  QString version = VersionUnavailable;
  QString versionCaption = QStringLiteral("Version");
  QString bootloadCaption;
  bool bootloadEnabled = false;
  QString uploadCaption = QStringLiteral("Upload");
  bool uploadEnabled = false;
  bool idSetEnabled = false;  // relay only

  // Back to the start-up texts; buttons are left as they are.
  void reset();
  bool versionKnown() const { return version != VersionUnavailable; }
};

// The Relay and Display processor panels and the rules that fill them from status and version replies.
class ProcessorPanels : public QObject {
  Q_OBJECT
 public:
  ProcessorPanels(SerialLink& link, SerialPort& port, QObject* parent = nullptr);

  // Applies the status and version rules to a good reply (payload without checksum).
  void applyReply(const QByteArray& payload);

  PanelState relay;
  PanelState display;
  ProcessorIdentity ids;

  // Tells the window to paint both panels again.
  void notify() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();

 private:
  void statusReply(quint8 address, const QByteArray& payload);
  void versionReply(quint8 address, const QByteArray& payload);
  // Takes the serial number from a reply and shows it with the status and the line speed.
  void identify(PanelState& panel, QByteArray& id, const QByteArray& payload, const QString& status);
  void showRunning(PanelState& panel, QByteArray& id, quint8 address, const QByteArray& payload);
  void showBootloader(PanelState& panel, QByteArray& id, const QByteArray& payload);
  QString baudCaption() const;

  SerialLink& link_;
  SerialPort& port_;
};

}  // namespace strovane
