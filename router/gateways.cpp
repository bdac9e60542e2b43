/*
 * Lists the real gateways in order of preference: the port mapper keeps the first whose Find
 * succeeds.
 */
#include "router/gateway.h"
#include "router/natpmp.h"
#include "router/upnp.h"

namespace vh::router {

GatewayList RealGateways() {
  GatewayList list;
  list.push_back(std::make_unique<UpnpGateway>());
  list.push_back(std::make_unique<NatPmpGateway>());
  return list;
}

bool RouterSupportBuilt() {
  return true;
}

}  // namespace vh::router
