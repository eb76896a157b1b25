/*
 * Lists each interface that is both up and running, with its first IPv4 address and its loopback,
 * broadcast and multicast flags.
 */
#include "platform/qt_network_interfaces.h"

#include <QNetworkInterface>

namespace strovane {

QList<NetworkInterface> QtNetworkInterfaces::upIpv4() const {
  QList<NetworkInterface> up;
  const auto all = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& i : all) {
    const auto flags = i.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
      continue;
    const auto entries = i.addressEntries();
    for (const QNetworkAddressEntry& entry : entries) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
        continue;
      up.append({i.index(), i.name(), entry.ip(), flags.testFlag(QNetworkInterface::IsLoopBack),
                 flags.testFlag(QNetworkInterface::CanBroadcast), flags.testFlag(QNetworkInterface::CanMulticast)});
      // Only the first IPv4 address is taken, so an interface with several appears once, and one
      // with none is left out.
      break;
    }
  }
  return up;
}

}  // namespace strovane
