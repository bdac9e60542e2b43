/*
 * Offers no gateways, so the port mapper reports every wanted port as refused.
 */
#include "router/gateway.h"

namespace vh::router {

GatewayList RealGateways() {
  return {};
}

bool RouterSupportBuilt() {
  return false;
}

}  // namespace vh::router
