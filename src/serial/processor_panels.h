#pragma once

#include "serial/processor_identity.h"

#include <QByteArray>
#include <QObject>

#include <optional>

namespace strovane {

class SerialLink;
class SerialPort;

// What one processor frame shows, as values: the window words them (its captions), and so does the command line.
struct PanelState {
  // What the processor last said of itself since the panel was reset: its mode, the address it answered from
  // (running), its serial number (in its bootloader, the bootloader's identity), and the line speed it was heard at;
  // its firmware version once asked.
  ProcessorMode mode = ProcessorMode::Unknown;
  quint8 address = 0;
  QByteArray serial;
  std::optional<qint32> heardAtBaud;
  QByteArray version;              // 3 bytes; empty until a version reply since the panel was last reset
  std::optional<int> scanAddress;  // the address a Version scan is asking now
  bool bootloadEnabled = false;
  // An upload's blocks sent so far and in all; none before the first block (the button reads "Upload").
  struct Blocks {
    int sent = 0;
    int total = 0;
  };
  std::optional<Blocks> uploaded;
  bool uploadEnabled = false;
  bool idSetEnabled = false;  // relay only

  // Back to the start-up state: nothing known of the processor; buttons are left as they are.
  void reset();
  bool versionKnown() const { return !version.isEmpty(); }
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
  // The firmware upload: its Bootload button off while the image is sent, the blocks sent so far, and the
  // Bootload button on again once the last block has gone.
  void setBootloadEnabled(Processor p, bool enabled);
  void setUploaded(Processor p, std::optional<PanelState::Blocks> blocks);

 Q_SIGNALS:
  void changed();

 private:
  PanelState& panelOf(Processor p) { return p == Processor::Relay ? relay_ : display_; }
  void statusReply(quint8 address, const QByteArray& payload);
  void versionReply(quint8 address, const QByteArray& payload);
  // Takes the serial number from a reply, with the mode and the line speed it was heard at.
  void identify(PanelState& panel, QByteArray& id, const QByteArray& payload, ProcessorMode mode);
  void showRunning(PanelState& panel, QByteArray& id, quint8 address, const QByteArray& payload);
  void showBootloader(PanelState& panel, QByteArray& id, const QByteArray& payload);

  SerialLink& link_;
  SerialPort& port_;
  PanelState relay_;
  PanelState display_;
  ProcessorIdentity ids_;
};

}  // namespace strovane
