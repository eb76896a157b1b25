/*
 * Turns a --port value into a device path. A COM name is matched by number in the freshly
 * rescanned port list; otherwise an existing path is taken as given, or a bare name is tried under
 * /dev. Each failure returns no port and a message for the user.
 */
#include "cli/port_argument.h"

#include "serial/port_selection.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace strovane::cli {

PortLookup findPort(const QString& given, PortSelection& ports) {
  // The match ignores case, so "com3" finds number 3.
  static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
  if (const QRegularExpressionMatch match = comName.match(given); match.hasMatch()) {
    ports.rescan();
    const int number = match.captured(1).toInt();
    for (const NumberedPort& entry : ports.entries())
      if (entry.number == number)
        return {PortChoice{entry.devicePath, entry.listText() + QStringLiteral(" (") + entry.devicePath + QLatin1Char(')')},
                {}};
    return {std::nullopt, QStringLiteral("There is no serial port ") + given.toUpper() +
                              QStringLiteral(" on this machine (`strovane ports` lists them).")};
  }
  // An existing path is taken before /dev is tried.
  if (QFileInfo::exists(given))
    return {PortChoice{given, given}, {}};
  const QString device = QStringLiteral("/dev/") + given;
  // A name with a slash that does not exist is never retried under /dev.
  if (!given.contains(QLatin1Char('/')) && QFileInfo::exists(device))
    return {PortChoice{device, device}, {}};
  return {std::nullopt, QStringLiteral("There is no serial port ") + given +
                            QStringLiteral(": no such device (unplugged? `strovane ports` lists the ports there are).")};
}

}  // namespace strovane::cli
