/*
 * Holds the Ethernet bootload controls' state for the chosen module. Status replies, silence and
 * module changes reported from outside update capturedSeen_, which gates Program, Release and
 * Change IP. Address edits update ipValid_ and the stored bytes. Every datagram goes out through
 * the monitor to the chosen bootloader, and each state change emits changed().
 */
#include "ethernet/bootloader_controls.h"

#include "ethernet/datagrams.h"
#include "ethernet/ethernet_protocol.h"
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
  monitor_.sendToBootloader(endpoint, datagram, monitor_.state().bootloader);
}

void BootloaderControls::toggleCapture() {
  captureOn_ = !captureOn_;
  Q_EMIT changed();
}

void BootloaderControls::statusReplied() {
  const EthernetState& state = monitor_.state();
  // capturedSeen_ latches: it is set here only on a change from false to true, so changed() fires
  // once. It is cleared by bootloaderLost and reset by moduleChosen.
  if (state.captured && !capturedSeen_) {
    capturedSeen_ = true;
    Q_EMIT changed();
  }
  // Only the chosen module is captured, with its own identity, and at most once a status round: however many
  // answers come, from however many modules, the network gets no more than the one module needs.
  if (captureOn_ && !state.captured && monitor_.statusRound() != lastCaptureRound_) {
    lastCaptureRound_ = monitor_.statusRound();
    for (int i = 0; i < ethernet::CaptureRepeats; ++i)
      send(statusEndpoint_, ethernet::capture(state.bootloader.identity));
    capturesSent_ += ethernet::CaptureRepeats;
  }
}

void BootloaderControls::bootloaderLost() {
  capturedSeen_ = false;
  Q_EMIT changed();
}

void BootloaderControls::moduleChosen() {
  capturedSeen_ = monitor_.state().captured;
  Q_EMIT changed();
}

void BootloaderControls::setAddressText(const QString& text) {
  // The current bytes are passed as the previous ones, so a part that fails the check keeps its
  // last value while ipValid_ goes false.
  const ethernet::IpCheck check = ethernet::checkBootloaderIp(text, ipBytes_);
  ipValid_ = check.valid;
  ipBytes_ = check.bytes;
  edited_ = true;
  Q_EMIT changed();
}

void BootloaderControls::sendNewAddress() {
  if (!ipReady())
    return;
  std::array<quint8, 4> octets{};
  // ipReady() requires a valid address, whose four values were checked to lie in 0..255, so
  // narrowing to quint8 keeps them. The fifth element is not sent.
  for (size_t i = 0; i < octets.size(); ++i)
    octets[i] = quint8(ipBytes_[i]);
  send(programEndpoint_, ethernet::setIp(monitor_.state().bootloader.identity, transfer_.sequenceNumber(), octets));
}

void BootloaderControls::release() {
  // Release is sent without checking capturedSeen_; any readiness check is left to the caller.
  send(statusEndpoint_, ethernet::release(monitor_.state().bootloader.identity));
}

}  // namespace strovane

#include "moc_bootloader_controls.cpp"
