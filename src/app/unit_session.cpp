/*
 * Builds the session's subsystems in member order, handing each the platform services and the
 * models it depends on, then forwards every reply the serial link receives to the processor
 * panels.
 */
#include "app/unit_session.h"

namespace strovane {

UnitSession::UnitSession(Platform& platform, QObject* parent)
    : QObject(parent),
      platform(platform),
      link(platform.serialPort, platform.pause, diagnostics),
      ports(platform.serialPort, platform.portCatalog, diagnostics),
      panels(link, platform.serialPort),
      commands(link, platform.serialPort, platform.pause, panels, RecordUnitID) {
  connect(&link, &SerialLink::replyReceived, this, &UnitSession::onReply);
}

void UnitSession::onReply(const QByteArray& payload) { panels.applyReply(payload); }

}  // namespace strovane
