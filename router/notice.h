// The one line the player reads about the router, in Windows-1252.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "router/ports.h"

namespace vh::router {

// Where the others come in through the relay server, for a host nobody can reach otherwise:
// the server's name, the relayed address:port they type, and this host's outside address as the
// server sees it (for the game's /changeip).
struct ThroughServer {
  std::string server;
  std::string relayed;
  std::string outside;
};

// `hosting`: the host also needs its lobby port; its line says where the others come in.
// `ownAddress`: this machine's own address as found at start-up (anything, when none was): a
// public one needs no router, one of carrier-grade NAT cannot be reached through any.
// `server`: where nobody comes in through the router, the way in through the relay server, told
// instead of "nobody comes in".
std::string DescribeOutcome(const Outcome& outcome, bool hosting, std::string_view ownAddress,
                            const std::optional<ThroughServer>& server = std::nullopt);

// Whether a host's line says that nobody outside comes in: no router answered a machine without
// a public address, a router without one of its own, or a lobby port it refused.
bool HostUnreachable(const Outcome& outcome, std::string_view ownAddress);

}  // namespace vh::router
