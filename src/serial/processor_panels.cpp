#include "serial/processor_panels.h"

#include "platform/serial_port.h"
#include "serial/protocol.h"
#include "serial/requests.h"
#include "serial/serial_link.h"
#include "upload/byte_text.h"

namespace strovane {

using namespace serial;

namespace {
// A status reply carries address, type and the serial number; a version reply adds three version bytes.
constexpr qsizetype StatusReplySize = reply::Serial + reply::SerialSize;
constexpr qsizetype VersionReplySize = reply::Version + reply::VersionSize;
constexpr quint8 FirstDisplayAddress = 128;

QByteArray serialOf(const QByteArray& payload) { return payload.mid(reply::Serial, reply::SerialSize); }
QString serialCaption(const QByteArray& id) { return QStringLiteral("Serial no ") + StringToHex(id, QStringLiteral(" ")); }
QString versionCaption(const QByteArray& v) { return QStringLiteral("Firmware ") + StringToDec(v, QStringLiteral(".")); }
QString runningCaption(quint8 address) { return QStringLiteral("Running ID=") + QString::number(address); }
}  // namespace

void PanelState::reset() {
  const PanelState fresh;
  status = fresh.status;
  baud = fresh.baud;
  serialNumber = fresh.serialNumber;
  version = fresh.version;
}

ProcessorPanels::ProcessorPanels(SerialLink& link, SerialPort& port, QObject* parent)
    : QObject(parent), link_(link), port_(port) {}

QString ProcessorPanels::baudCaption() const { return QStringLiteral("Baud Rate ") + port_.lineSettings().baudText(); }

void ProcessorPanels::applyReply(const QByteArray& payload) {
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

void ProcessorPanels::identify(PanelState& panel, QByteArray& id, const QByteArray& payload, const QString& status) {
  id = serialOf(payload);
  panel.status = status;
  panel.baud = baudCaption();
  panel.serialNumber = serialCaption(id);
}

void ProcessorPanels::showRunning(PanelState& panel, QByteArray& id, quint8 address, const QByteArray& payload) {
  identify(panel, id, payload, runningCaption(address));
  panel.bootloadCaption = PanelState::EnterBootload;
  panel.bootloadEnabled = true;
}

void ProcessorPanels::showBootloader(PanelState& panel, QByteArray& id, const QByteArray& payload) {
  identify(panel, id, payload, PanelState::BootloadMode);
  panel.bootloadCaption = PanelState::ExitBootload;
  panel.uploadEnabled = true;
}

void ProcessorPanels::statusReply(quint8 address, const QByteArray& payload) {
  link_.setPolling(true);
  if (address <= address::LastRelay) {
    ids.RelayAddress = address;
    showRunning(relay, ids.RelayID, address, payload);
    relay.idSetEnabled = true;
    Q_EMIT changed();
    if (!relay.versionKnown())
      link_.sendserialmessage(request::version(address));
    else if (!display.versionKnown())
      link_.sendserialmessage(request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  if (address == address::RelayBootloader) {
    showBootloader(relay, ids.RelayID, payload);
  } else if (address == address::DisplayBootloader) {
    showBootloader(display, ids.DisplayID, payload);
    ids.RelayAddress = 0;
  }
  Q_EMIT changed();
}

void ProcessorPanels::versionReply(quint8 address, const QByteArray& payload) {
  const QByteArray version = payload.mid(reply::Version, reply::VersionSize);
  if (address < FirstDisplayAddress) {
    ids.RelayAddress = address;
    showRunning(relay, ids.RelayID, address, payload);
    relay.idSetEnabled = true;
    ids.RelayVersion = version;
    relay.version = versionCaption(version);
    Q_EMIT changed();
    if (!display.versionKnown())
      link_.sendserialmessage(request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  ids.DisplayAddress = address;
  showRunning(display, ids.DisplayID, address, payload);
  ids.DisplayVersion = version;
  display.version = versionCaption(version);
  Q_EMIT changed();
}

}  // namespace strovane
