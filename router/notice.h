// The one line the player reads about the router, in Windows-1252.
#pragma once

#include <string>

#include "router/ports.h"

namespace vh::router {

// `hosting`: the host also needs its lobby port; its line says where the others come in.
std::string DescribeOutcome(const Outcome& outcome, bool hosting);

}  // namespace vh::router
