#pragma once

#include "serial/processor_identity.h"

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

#include <chrono>

namespace strovane {

class Pause;
class ProcessorPanels;
class SerialLink;
class SerialPort;

// The technician's commands of the "Serial Port", "Relay Processor" and "Display Processor" frames. Each builds a
// payload, sends it and resets the panel it acts on; the reply rules fill the panels again as replies arrive.
// None waits for a reply. While an upload or a production run holds the line, every command does nothing at all.
class PanelCommands : public QObject {
  Q_OBJECT
 public:
  // Addresses the Version scans ask, inclusive.
  static constexpr int FirstRelayScanAddress = 0, LastRelayScanAddress = 31;
  static constexpr int FirstDisplayScanAddress = 128, LastDisplayScanAddress = 249;
  // At 115200 baud the processors need this long between two version requests.
  static constexpr std::chrono::milliseconds FastScanGap{5};
  // The relay needs this long to take a new ID, and again before it answers at it.
  static constexpr std::chrono::milliseconds SetIdSettle{100};
  // The ID Set Relay ID gives the relay.
  static constexpr quint8 NewRelayId = 1;

  PanelCommands(SerialLink& link, SerialPort& port, Pause& pause, ProcessorPanels& panels, QObject* parent = nullptr);

  // Poll Start and Poll Stop.
  void startPolling();
  void stopPolling();
  // The Version buttons: a processor looked for at every address it can have.
  void findRelay();
  void findDisplay();
  // The Bootload buttons: the processor into its bootloader while it runs, out of it while it is there.
  void toggleRelayBootloader();
  void toggleDisplayBootloader();
  // Set Relay ID = 1.
  void setRelayIdToOne();

 private:
  bool lineIsOurs() const;
  void scan(Processor p, int first, int last);
  // Sends the processor into its bootloader while its button reads "Enter Bootload", otherwise out of it.
  void bootload(Processor p, const QByteArray& enter, const QByteArray& exit);

  SerialLink& link_;
  SerialPort& port_;
  Pause& pause_;
  ProcessorPanels& panels_;
};

}  // namespace strovane
