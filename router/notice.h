// The one line the player reads about the router, in Windows-1252.
#pragma once

#include <string>
#include <string_view>

#include "router/ports.h"

namespace vh::router {

// `hosting`: the host also needs its lobby port; its line says where the others come in.
// `ownAddress`: this machine's own address as found at start-up (anything, when none was): a
// public one needs no router, one of carrier-grade NAT cannot be reached through any.
std::string DescribeOutcome(const Outcome& outcome, bool hosting, std::string_view ownAddress);

}  // namespace vh::router
