#pragma once

#include "platform/colour.h"

#include <QObject>
#include <QString>

#include <array>

namespace strovane {

class EthernetMonitor;
class EthernetTransfer;
class UdpEndpoint;

// The "Ethernet Bootload" frame's controls: capture mode with the automatic capture, the bootloader's new IP
// address and release; and the colours of the buttons that need a captured bootloader.
class BootloaderControls : public QObject {
  Q_OBJECT
 public:
  static inline const QString EnableCapture = QStringLiteral("Enable Capture");
  static inline const QString CaptureEnabled = QStringLiteral("Capture Enabled\r\nPress to Stop");
  static inline const QString InitialIpText = QStringLiteral("xxx.xxx.xxx.xxx");
  // While capture is on, each status reply from a module not yet captured brings this many capture datagrams.
  static constexpr int CaptureRepeats = 3;

  // statusEndpoint sends capture and release; programEndpoint the new IP address.
  BootloaderControls(const EthernetMonitor& monitor, const EthernetTransfer& transfer, UdpEndpoint& statusEndpoint,
                     UdpEndpoint& programEndpoint, QObject* parent = nullptr);

  void CommandEthernetCapture_Click();
  void CommandEthernetIP_Click();
  void CommandEthernetRelease_Click();
  void TextBoxBootloaderIP_Change(const QString& text);

  // A status reply was shown: a captured bootloader makes Program, Release and (with a good address) Change IP
  // ready; then the automatic capture.
  void statusReplied();
  // A second without a status reply: the three buttons are idle again.
  void bootloaderLost();

  const QString& captureCaption() const { return captureOn_ ? CaptureEnabled : EnableCapture; }
  colour::Value captureColour() const { return captureOn_ ? colour::Green : colour::ButtonFace; }
  // Program and Release are ready together, while a captured bootloader answers.
  colour::Value programColour() const { return capturedColour_; }
  colour::Value releaseColour() const { return capturedColour_; }
  colour::Value ipColour() const { return ipColour_; }
  colour::Value ipTextColour() const { return ipTextColour_; }
  bool BootloaderIPValid() const { return ipValid_; }

 Q_SIGNALS:
  void changed();

 private:
  void send(UdpEndpoint& endpoint, const QByteArray& datagram);

  const EthernetMonitor& monitor_;
  const EthernetTransfer& transfer_;
  UdpEndpoint& statusEndpoint_;
  UdpEndpoint& programEndpoint_;
  bool captureOn_ = false;  // the automatic capture, switched by the Capture button
  colour::Value capturedColour_ = colour::ButtonFace;
  colour::Value ipColour_ = colour::ButtonFace;
  colour::Value ipTextColour_ = colour::Black;
  bool ipValid_ = false;  // false until the first edit
  std::array<qint16, 5> ipBytes_{};
};

}  // namespace strovane
