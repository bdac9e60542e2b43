// What the program asks a home router for, and what came of it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace vh::router {

enum class Protocol { Tcp, Udp };

struct Port {
  Protocol protocol = Protocol::Tcp;
  std::uint16_t number = 0;
  auto operator<=>(const Port&) const = default;
};

// A host forwards its lobby port and the game's port (kGamePort, base/game.h); a joined player
// only the game's. The game's protocol is not ours to know, so both kinds are forwarded.
std::vector<Port> HostPorts(std::uint16_t lobbyPort);
std::vector<Port> PlayerPorts();

// One round of asking: by which means, what the router granted, what it refused, and the
// external address exactly as the router gave it (unchecked, possibly garbage).
struct Outcome {
  std::string method;  // "UPnP" or "NAT-PMP"; empty when no router answered
  std::vector<Port> opened;
  std::vector<Port> refused;
  std::string externalAddress;
};

}  // namespace vh::router
