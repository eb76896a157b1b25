/*
 * The machine's interfaces that are up, as QNetworkInterface reports them.
 */
#pragma once

#include "platform/network_interfaces.h"

namespace strovane {

class QtNetworkInterfaces final : public NetworkInterfaces {
 public:
  QList<NetworkInterface> upIpv4() const override;
};

}  // namespace strovane
