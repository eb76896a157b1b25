#pragma once

#include "serial/processor_identity.h"

#include <QObject>
#include <QString>

#include <optional>

namespace strovane {

class SerialLink;
class SerialPort;

// What one processor frame shows.
struct PanelState {
  static inline const QString NoCommunication = QStringLiteral("No Communication");
  static inline const QString BaudRate = QStringLiteral("Baud Rate");
  static inline const QString SerialNumber = QStringLiteral("Serial Number");
  static inline const QString VersionUnavailable = QStringLiteral("Version unavailable");
  static inline const QString Version = QStringLiteral("Version");
  static inline const QString Upload = QStringLiteral("Upload");
  static inline const QString EnterBootload = QStringLiteral("Enter Bootload");
  static inline const QString ExitBootload = QStringLiteral("Exit Bootload");
  static inline const QString BootloadMode = QStringLiteral("Bootload Mode");

  QString status = NoCommunication;
  QString baud = BaudRate;
  QString serialNumber = SerialNumber;
  QString version = VersionUnavailable;
  bool hasVersion = false;         // a version reply has been shown since the panel was last reset
  std::optional<int> scanAddress;  // the address a Version scan is asking now
  // The Bootload button sends a running processor into its bootloader and takes one out of it; it has no caption
  // while the mode is unknown.
  ProcessorMode mode = ProcessorMode::Unknown;
  bool bootloadEnabled = false;
  QString uploadCaption = Upload;
  bool uploadEnabled = false;
  bool idSetEnabled = false;  // relay only

  // Back to the start-up texts, the mode and the version unknown; buttons are left as they are.
  void reset();
  bool versionKnown() const { return hasVersion; }
  // "Version", or "Check ID" and the address during a scan.
  QString versionCaption() const;
  // "Enter Bootload", "Exit Bootload", or empty.
  QString bootloadCaption() const;
};

// The Relay and Display processor panels and what the processors said about themselves. The reply rules fill
// them from status and version replies; the panel commands and the firmware upload change them through the
// named operations below. Every change is announced with changed().
class ProcessorPanels : public QObject {
  Q_OBJECT
 public:
  ProcessorPanels(SerialLink& link, SerialPort& port, QObject* parent = nullptr);

  const PanelState& relay() const { return relay_; }
  const PanelState& display() const { return display_; }
  const PanelState& panel(Processor p) const { return p == Processor::Relay ? relay_ : display_; }
  const ProcessorIdentity& ids() const { return ids_; }

  // Applies the status and version rules to a good reply (payload without checksum).
  void applyReply(const QByteArray& payload);

  // Poll Start: both panels back to their start-up texts, Bootload captions emptied, the relay address
  // forgotten and Set Relay ID off. Upload buttons and the Bootload buttons' enabled state stay.
  void pollStarted();
  // A Version scan: its Bootload button emptied and off, the panel reset; then the address being asked is
  // shown on the Version button, which reads "Version" again when the scan ends.
  void scanStarted(Processor p);
  void scanAsking(Processor p, int address);
  void scanEnded(Processor p);
  // A Bootload click: both its buttons off (Upload back to "Upload"), and once the request is sent the panel
  // reset with an empty Bootload caption; for the relay also the address forgotten and Set Relay ID off.
  void bootloadClicked(Processor p);
  void bootloadSent(Processor p);
  // The firmware upload: its Bootload button off while the image is sent, the progress on the Upload
  // button, and the Bootload button on again once the last block has gone.
  void setBootloadEnabled(Processor p, bool enabled);
  void setUploadCaption(Processor p, const QString& caption);

 Q_SIGNALS:
  void changed();

 private:
  PanelState& panelOf(Processor p) { return p == Processor::Relay ? relay_ : display_; }
  void statusReply(quint8 address, const QByteArray& payload);
  void versionReply(quint8 address, const QByteArray& payload);
  // Takes the serial number from a reply and shows it with the status and the line speed.
  void identify(PanelState& panel, QByteArray& id, const QByteArray& payload, const QString& status);
  void showRunning(PanelState& panel, QByteArray& id, quint8 address, const QByteArray& payload);
  void showBootloader(PanelState& panel, QByteArray& id, const QByteArray& payload);
  QString baudCaption() const;

  SerialLink& link_;
  SerialPort& port_;
  PanelState relay_;
  PanelState display_;
  ProcessorIdentity ids_;
};

}  // namespace strovane
