#pragma once


#include <QObject>
#include <QString>

#include <array>

namespace strovane {

class EthernetMonitor;
class EthernetTransfer;
class UdpEndpoint;

// The "Ethernet Bootload" frame's controls, acting on the chosen module alone: capture mode with the automatic
// capture, the bootloader's new IP address and release; and when the buttons that need a captured bootloader are
// ready.
class BootloaderControls : public QObject {
  Q_OBJECT
 public:
  // statusEndpoint sends capture and release; programEndpoint the new IP address.
  BootloaderControls(const EthernetMonitor& monitor, const EthernetTransfer& transfer, UdpEndpoint& statusEndpoint,
                     UdpEndpoint& programEndpoint, QObject* parent = nullptr);

  void toggleCapture();
  void sendNewAddress();
  void release();
  void setAddressText(const QString& text);

  // The chosen module's bootloader answered: a captured one makes Program, Release and (with a good address) Change
  // IP ready; then the automatic capture.
  void statusReplied();
  // A second without an answer from it: the three buttons are idle again.
  void bootloaderLost();
  // Another module was chosen: what was seen of the one before no longer counts.
  void moduleChosen();

  bool captureOn() const { return captureOn_; }
  // Program and Release are ready together, once the chosen module has reported itself captured, until its
  // bootloader falls silent.
  bool capturedSeen() const { return capturedSeen_; }
  // Change IP is ready: a captured bootloader and a good address.
  bool ipReady() const { return capturedSeen_ && ipValid_; }
  bool ipValid() const { return ipValid_; }
  // Capture datagrams sent so far.
  int capturesSent() const { return capturesSent_; }

  // An edit has left the address bad (before the first edit it is not judged).
  bool addressShownBad() const { return edited_ && !ipValid_; }

 Q_SIGNALS:
  void changed();

 private:
  void send(UdpEndpoint& endpoint, const QByteArray& datagram);

  const EthernetMonitor& monitor_;
  const EthernetTransfer& transfer_;
  UdpEndpoint& statusEndpoint_;
  UdpEndpoint& programEndpoint_;
  bool captureOn_ = false;     // the automatic capture, switched by the Capture button
  bool capturedSeen_ = false;  // the chosen bootloader reported itself captured since it last fell silent
  bool ipValid_ = false;       // false until the first edit
  bool edited_ = false;
  std::array<qint16, 5> ipBytes_{};
  int lastCaptureRound_ = -1;  // the status round of the last capture burst
  int capturesSent_ = 0;
};

}  // namespace strovane
