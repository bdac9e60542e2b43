// This machine's own IPv4 address: the one the other players type to reach it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vh {

// The address as dotted text ("192.168.0.10"); nullopt when there is none. Blocks while the host
// name is resolved; shows nothing. Windows: the first IPv4 address that the lookup of this
// machine's host name lists (Windows lists its network adapters' there). Linux: the same, but a
// name that gives only loopback addresses, or none, is passed over as ChooseLocalIP says.
std::optional<std::string> GetLocalIP();

// The first IPv4 address that the system's lookup lists for `hostName`, as dotted text.
std::optional<std::string> FirstIPv4Of(const std::string& hostName);

// One IPv4 address of a network interface, as the system lists them.
struct InterfaceAddress {
  std::string address;  // dotted
  bool up = false;
  bool loopback = false;
};

// Which address the others are given. The host name's first answer that is not a loopback
// address (127.0.0.0/8) wins. Debian's and Ubuntu's installers write "127.0.1.1 <hostname>" into
// /etc/hosts, so on a default desktop the name gives only that: then the address of the interface
// that carries the default route wins, else the first non-loopback address of an interface that
// is up. Only a machine with no such address keeps the name's loopback answer, and one whose
// name gives nothing either has none.
std::optional<std::string> ChooseLocalIP(const std::vector<std::string>& nameAnswers,
                                         const std::optional<std::string>& defaultRouteAddress,
                                         const std::vector<InterfaceAddress>& interfaces);

}  // namespace vh
