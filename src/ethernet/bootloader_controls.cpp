#include "ethernet/bootloader_controls.h"

#include "ethernet/datagrams.h"
#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_transfer.h"
#include "platform/udp_endpoint.h"

namespace strovane {

BootloaderControls::BootloaderControls(const EthernetMonitor& monitor, const EthernetTransfer& transfer,
                                       UdpEndpoint& statusEndpoint, UdpEndpoint& programEndpoint, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      transfer_(transfer),
      statusEndpoint_(statusEndpoint),
      programEndpoint_(programEndpoint) {}

void BootloaderControls::send(UdpEndpoint& endpoint, const QByteArray& datagram) {
  monitor_.sendToBootloader(endpoint, datagram);
}

void BootloaderControls::CommandEthernetCapture_Click() {
  captureOn_ = !captureOn_;
  Q_EMIT changed();
}

void BootloaderControls::statusReplied() {
  const EthernetState& state = monitor_.state();
  if (state.captured()) {
    capturedColour_ = colour::Green;
    if (ipValid_)
      ipColour_ = colour::Green;
    Q_EMIT changed();
  }
  if (captureOn_ && !state.captured())
    for (int i = 0; i < CaptureRepeats; ++i)
      send(statusEndpoint_, ethernet::capture(state.BootloaderID));
}

void BootloaderControls::bootloaderLost() {
  capturedColour_ = ipColour_ = colour::ButtonFace;
  Q_EMIT changed();
}

void BootloaderControls::TextBoxBootloaderIP_Change(const QString& text) {
  const ethernet::IpCheck check = ethernet::checkBootloaderIp(text, ipBytes_);
  ipValid_ = check.valid;
  ipBytes_ = check.bytes;
  ipTextColour_ = ipValid_ ? colour::Black : colour::Red;
  if (!ipValid_)
    ipColour_ = colour::ButtonFace;
  Q_EMIT changed();
}

void BootloaderControls::CommandEthernetIP_Click() {
  if (ipColour_ != colour::Green)
    return;
  std::array<quint8, 4> octets{};
  for (size_t i = 0; i < octets.size(); ++i)
    octets[i] = quint8(ipBytes_[i]);
  send(programEndpoint_, ethernet::setIp(monitor_.state().BootloaderID, transfer_.EthernetBlockNumber(), octets));
}

void BootloaderControls::CommandEthernetRelease_Click() {
  send(statusEndpoint_, ethernet::release(monitor_.state().BootloaderID));
}

}  // namespace strovane
