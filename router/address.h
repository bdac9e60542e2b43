// Addresses that come from a router, which may be broken or hostile: only a plain dotted IPv4
// address is ever shown to the player or used.
#pragma once

#include <string_view>

#include "base/ipv4.h"

namespace vh::router {

enum class AddressKind {
  Invalid,   // not a plain dotted IPv4 address
  Unusable,  // 0.x, loopback, link-local, multicast, reserved, broadcast: no router's outside
  Private,   // 10/8, 172.16/12, 192.168/16: this router sits behind another one
  Carrier,   // 100.64/10: behind the provider's own router (carrier-grade NAT)
  Public,
};
AddressKind ClassifyExternal(std::string_view text);

}  // namespace vh::router
