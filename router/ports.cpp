/*
 * Builds the lists of ports to forward: a host's is a player's with the lobby's TCP port added.
 */
#include "router/ports.h"

#include "base/game.h"

namespace vh::router {

std::vector<Port> HostPorts(std::uint16_t lobbyPort) {
  return {{Protocol::Tcp, lobbyPort}, {Protocol::Udp, kGamePort}, {Protocol::Tcp, kGamePort}};
}

std::vector<Port> PlayerPorts() {
  return {{Protocol::Udp, kGamePort}, {Protocol::Tcp, kGamePort}};
}

}  // namespace vh::router
