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

void ProcessorPanels::statusReply(quint8 address, const QByteArray& payload) {
  link_.setPolling(true);
  if (address <= address::LastRelay) {
    ids.RelayAddress = address;
    ids.RelayID = serialOf(payload);
    relay.status = runningCaption(address);
    relay.baud = baudCaption();
    relay.serialNumber = serialCaption(ids.RelayID);
    relay.bootloadCaption = PanelState::EnterBootload;
    relay.bootloadEnabled = true;
    relay.idSetEnabled = true;
    Q_EMIT changed();
    if (!relay.versionKnown())
      link_.sendserialmessage(request::version(address));
    else if (!display.versionKnown())
      link_.sendserialmessage(request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  if (address == address::RelayBootloader) {
    ids.RelayID = serialOf(payload);
    relay.status = PanelState::BootloadMode;
    relay.baud = baudCaption();
    relay.serialNumber = serialCaption(ids.RelayID);
    relay.bootloadCaption = PanelState::ExitBootload;
    relay.uploadEnabled = true;
  } else if (address == address::DisplayBootloader) {
    ids.DisplayID = serialOf(payload);
    display.status = PanelState::BootloadMode;
    display.baud = baudCaption();
    display.serialNumber = serialCaption(ids.DisplayID);
    display.bootloadCaption = PanelState::ExitBootload;
    display.uploadEnabled = true;
    ids.RelayAddress = 0;
  }
  Q_EMIT changed();
}

void ProcessorPanels::versionReply(quint8 address, const QByteArray& payload) {
  const QByteArray version = payload.mid(reply::Version, reply::VersionSize);
  if (address < FirstDisplayAddress) {
    ids.RelayAddress = address;
    ids.RelayID = serialOf(payload);
    ids.RelayVersion = version;
    relay.status = runningCaption(address);
    relay.baud = baudCaption();
    relay.serialNumber = serialCaption(ids.RelayID);
    relay.version = versionCaption(version);
    relay.bootloadCaption = PanelState::EnterBootload;
    relay.bootloadEnabled = true;
    relay.idSetEnabled = true;
    Q_EMIT changed();
    if (!display.versionKnown())
      link_.sendserialmessage(request::version(quint8(address + address::DisplayOffset)));
    return;
  }
  ids.DisplayAddress = address;
  ids.DisplayID = serialOf(payload);
  ids.DisplayVersion = version;
  display.status = runningCaption(address);
  display.baud = baudCaption();
  display.serialNumber = serialCaption(ids.DisplayID);
  display.version = versionCaption(version);
  display.bootloadCaption = PanelState::EnterBootload;
  display.bootloadEnabled = true;
  Q_EMIT changed();
}

}  // namespace strovane
