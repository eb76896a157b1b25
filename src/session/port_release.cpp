/*
 * Lets the unit's port go: start() either closes at once when the port is already shut, or stops
 * polling when asked, drains what is queued, and closes after the CloseGap timer. Both paths end
 * in close(), which emits closed().
 */
#include "session/port_release.h"

#include "platform/serial_port.h"
#include "platform/timer.h"
#include "serial/panel_commands.h"
#include "serial/port_selection.h"

namespace strovane {

PortRelease::PortRelease(PanelCommands& commands, PortSelection& ports, SerialPort& port, TimerFactory& timers,
                         QObject* parent)
    : QObject(parent), commands_(commands), ports_(ports), port_(port), gap_(timers.createSingleShot(CloseGap)) {
  connect(gap_.get(), &Timer::timeout, this, &PortRelease::close);
}

PortRelease::~PortRelease() = default;

void PortRelease::start(bool stopPolling) {
  if (!port_.isOpen()) {
    close();
    return;
  }
  if (stopPolling)
    commands_.stopPolling();
  // The gap timer starts only after the drain, so the close is timed from the last queued write.
  port_.drain();
  gap_->start();
}

void PortRelease::close() {
  ports_.closePort();
  Q_EMIT closed();
}

}  // namespace strovane

#include "moc_port_release.cpp"
