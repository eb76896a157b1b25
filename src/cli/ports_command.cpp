/*
 * Lists the serial ports after a fresh scan. Each port gives a tab-separated text line and a
 * "port" event, and the result carries the count.
 */
#include "cli/ports_command.h"

#include "session/unit_session.h"

namespace strovane::cli {

void PortsCommand::start() {
  session.ports.rescan();
  const QList<NumberedPort>& entries = session.ports.entries();
  for (const NumberedPort& entry : entries) {
    // A port with no description leaves off the last column, tab included.
    out.line(entry.listText() + QLatin1Char('\t') + entry.devicePath +
             (entry.description.isEmpty() ? QString() : QLatin1Char('\t') + entry.description));
    out.event(QStringLiteral("port"), {{QStringLiteral("name"), entry.listText()},
                                       {QStringLiteral("device"), entry.devicePath},
                                       {QStringLiteral("description"), entry.description}});
  }
  // An empty list still finishes as Done, with a message saying there are no ports.
  finish(ExitCode::Done, entries.isEmpty() ? QStringLiteral("No serial ports.") : QString(),
         {{QStringLiteral("ports"), int(entries.size())}});
}

}  // namespace strovane::cli

#include "moc_ports_command.cpp"
