#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

#include <chrono>

namespace strovane {

class Pause;
class ProcessorPanels;
struct PanelState;
class SerialLink;
class SerialPort;

// The technician's commands of the "Serial Port", "Relay Processor" and "Display Processor" frames. Each builds a
// payload, sends it and resets the panel it acts on; the reply rules fill the panels again as replies arrive.
// None waits for a reply.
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

  // recordUnitId: the unit ID of the record being produced, which Set Relay ID = 1 sets to 1.
  PanelCommands(SerialLink& link, SerialPort& port, Pause& pause, ProcessorPanels& panels, qint16& recordUnitId,
                QObject* parent = nullptr);

  void pollStart();
  void pollStop();
  void relayVersion();
  void displayVersion();
  void relayBootload();
  void displayBootload();
  void relayIdSet();

 private:
  void scan(PanelState& panel, int first, int last);
  // Sends the processor into its bootloader while its button reads "Enter Bootload", otherwise out of it.
  void bootload(PanelState& panel, const QByteArray& enter, const QByteArray& exit);

  SerialLink& link_;
  SerialPort& port_;
  Pause& pause_;
  ProcessorPanels& panels_;
  qint16& recordUnitId_;
};

}  // namespace strovane
