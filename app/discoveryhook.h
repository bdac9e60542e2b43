// Where the windows look for lobbies on the local network and answer such looks. Off (port 0)
// until the program's entry chooses the real set-up, so that no test, benchmark or tool ever
// sends a broadcast onto the network it runs on; tests choose loopback addresses of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/interfaces.h"

namespace vh {

struct LanDiscovery {
  std::uint16_t port = 0;  // 0: off
  // Where the start panel's queries go, each round.
  std::function<std::vector<std::uint32_t>()> targets;
  // The interfaces a host's answer picks its address from.
  std::function<std::vector<Ipv4Interface>()> interfaces;
};

void UseLanDiscovery(LanDiscovery setup);
const LanDiscovery& LanDiscoverySetup();
// Port 8502, every interface's subnet broadcast and 255.255.255.255, the interfaces as they are.
LanDiscovery RealLanDiscovery();

}  // namespace vh
