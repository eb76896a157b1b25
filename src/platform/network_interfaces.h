#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace strovane {

// One IPv4 network interface of this machine that is up.
struct NetworkInterface {
  int index = 0;
  QString name;
  QHostAddress ipv4;
  bool loopback = false;
  bool canBroadcast = false;
  bool canMulticast = false;
};

// The machine's interfaces as they are now: a cable plugged in since the last call shows.
class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  virtual QList<NetworkInterface> upIpv4() const = 0;
};

}  // namespace strovane
