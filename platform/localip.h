// This machine's own IPv4 address, as the system's host-name lookup gives it.
#pragma once

#include <optional>
#include <string>

namespace vh {

// The first IPv4 address that the lookup of this machine's host name lists, as dotted text
// ("192.168.0.10"); nullopt when the name cannot be had or does not resolve. Blocks while the
// name is resolved; shows nothing.
std::optional<std::string> GetLocalIP();

// The first IPv4 address that the system's lookup lists for `hostName`, as dotted text.
std::optional<std::string> FirstIPv4Of(const std::string& hostName);

}  // namespace vh
