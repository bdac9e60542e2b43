// Which router protocols the windows may use. None until the program's entry chooses the real
// ones, so that no test, benchmark or tool ever sends a discovery onto the network it runs on.
#pragma once

#include "router/gateway.h"

namespace vh {

void UseRouterGateways(router::GatewayFactory factory);
// Empty when the windows must not ask any router.
const router::GatewayFactory& RouterGateways();

}  // namespace vh
