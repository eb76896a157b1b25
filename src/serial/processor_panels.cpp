/*
 * Keeps the relay and display panel states and the processor identities. The panel commands reset
 * them before they send, and applyReply updates them as replies arrive. A status reply from a
 * running relay asks for whichever version is still missing, relay first, then the display's at
 * address + DisplayOffset. A relay version reply goes on to ask for the display's. Every visible
 * change ends with changed().
 */
#include "serial/processor_panels.h"

#include "bytes/byte_text.h"
#include "platform/serial_port.h"
#include "serial/protocol.h"
#include "serial/requests.h"
#include "serial/serial_link.h"

namespace strovane {

using namespace serial;

namespace {
// A status reply carries address, type and the serial number; a version reply adds three version bytes.
constexpr qsizetype StatusReplySize = reply::Serial + reply::SerialSize;
constexpr qsizetype VersionReplySize = reply::Version + reply::VersionSize;
// Version replies from below this address are taken as the relay's.
constexpr quint8 FirstDisplayAddress = 128;

QByteArray serialOf(const QByteArray& payload) { return payload.mid(reply::Serial, reply::SerialSize); }
}  // namespace

// reset leaves the enable flags and uploaded alone, so callers clear them where needed.
void PanelState::reset() {
  mode = ProcessorMode::Unknown;
  address = 0;
  serial.clear();
  heardAtBaud.reset();
  version.clear();
}

ProcessorPanels::ProcessorPanels(SerialLink& link, SerialPort& port, QObject* parent)
    : QObject(parent), link_(link), port_(port) {}

void ProcessorPanels::pollStarted() {
  // Polling clears both panels. ID setting stays off until a relay answers again.
  relay_.reset();
  ids_.relayAddress = 0;
  relay_.idSetEnabled = false;
  display_.reset();
  Q_EMIT changed();
}

void ProcessorPanels::scanStarted(Processor p) {
  PanelState& panel = panelOf(p);
  // Bootload is disabled explicitly, because reset does not touch it.
  panel.bootloadEnabled = false;
  panel.reset();
  Q_EMIT changed();
}

void ProcessorPanels::scanAsking(Processor p, int address) {
  panelOf(p).scanAddress = address;
  Q_EMIT changed();
}

void ProcessorPanels::scanEnded(Processor p) {
  panelOf(p).scanAddress.reset();
  Q_EMIT changed();
}

void ProcessorPanels::bootloadClicked(Processor p) {
  PanelState& panel = panelOf(p);
  panel.bootloadEnabled = false;
  panel.uploadEnabled = false;
  // No signal is sent here, since bootloadSent follows and emits it.
  panel.uploaded.reset();
}

void ProcessorPanels::bootloadSent(Processor p) {
  PanelState& panel = panelOf(p);
  panel.reset();
  if (p == Processor::Relay) {
    ids_.relayAddress = 0;
    relay_.idSetEnabled = false;
  }
  Q_EMIT changed();
}

void ProcessorPanels::setBootloadEnabled(Processor p, bool enabled) {
  panelOf(p).bootloadEnabled = enabled;
  Q_EMIT changed();
}

void ProcessorPanels::setUploaded(Processor p, std::optional<PanelState::Blocks> blocks) {
  panelOf(p).uploaded = blocks;
  Q_EMIT changed();
}

void ProcessorPanels::applyReply(const QByteArray& payload) {
  // The address and type bytes must both be present.
  if (payload.size() < 2)
    return;
  const auto address = quint8(payload[reply::Address]);
  const auto type = Command(quint8(payload[reply::Type]));
  // Replies too short for their fields are kept for their readers but do not touch the panels.
  if (type == Command::Status && payload.size() >= StatusReplySize)
    statusReply(address, payload);
  else if (type == Command::Version && payload.size() >= VersionReplySize)
    versionReply(address, payload);
}

void ProcessorPanels::identify(PanelState& panel, QByteArray& id, const QByteArray& payload, ProcessorMode mode) {
  id = serialOf(payload);
  panel.mode = mode;
  panel.serial = id;
  // The speed the reply arrived at is recorded alongside the serial number.
  panel.heardAtBaud = port_.lineSettings().baud;
}

void ProcessorPanels::showRunning(PanelState& panel, QByteArray& id, quint8 address, const QByteArray& payload) {
  identify(panel, id, payload, ProcessorMode::Running);
  panel.address = address;
  panel.bootloadEnabled = true;
}

void ProcessorPanels::showBootloader(PanelState& panel, QByteArray& id, const QByteArray& payload) {
  identify(panel, id, payload, ProcessorMode::Bootloader);
  panel.address = 0;
  panel.uploadEnabled = true;
}

void ProcessorPanels::statusReply(quint8 address, const QByteArray& payload) {
  // Any status reply tells the link that polling is on.
  link_.setPolling(true);
  if (address <= address::LastRelay) {
    ids_.relayAddress = address;
    showRunning(relay_, ids_.relayId, address, payload);
    relay_.idSetEnabled = true;
    Q_EMIT changed();
    // Each status reply sends at most one request. Once both versions are known, status replies
    // send nothing more.
    if (!relay_.versionKnown())
      link_.send(LineUser::Technician, request::version(address));
    else if (!display_.versionKnown())
      link_.send(LineUser::Technician, request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  // Bootloader replies clear the panel address. A status reply from any other address above
  // LastRelay changes no panel, but still emits changed().
  if (address == address::RelayBootloader) {
    showBootloader(relay_, ids_.relayId, payload);
  } else if (address == address::DisplayBootloader) {
    showBootloader(display_, ids_.displayId, payload);
    ids_.relayAddress = 0;
  }
  Q_EMIT changed();
}

void ProcessorPanels::versionReply(quint8 address, const QByteArray& payload) {
  const QByteArray version = payload.mid(reply::Version, reply::VersionSize);
  // Unlike status replies, version replies are split at 128, not at LastRelay.
  if (address < FirstDisplayAddress) {
    ids_.relayAddress = address;
    showRunning(relay_, ids_.relayId, address, payload);
    relay_.idSetEnabled = true;
    ids_.relayVersion = version;
    relay_.version = version;
    Q_EMIT changed();
    if (!display_.versionKnown())
      link_.send(LineUser::Technician, request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  // A display version reply records the display address but does not enable ID setting.
  ids_.displayAddress = address;
  showRunning(display_, ids_.displayId, address, payload);
  ids_.displayVersion = version;
  display_.version = version;
  Q_EMIT changed();
}

}  // namespace strovane

#include "moc_processor_panels.cpp"
