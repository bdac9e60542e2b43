// This machine's IPv4 network interfaces that are up, as the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vh {

struct Ipv4Interface {
  std::string name;
  // Host byte order: 10.0.0.7 is 0x0A000007.
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
  bool loopback = false;
  // The interface carries broadcasts (Ethernet, Wi-Fi, a bridge); a point-to-point link does not.
  bool broadcast = false;
};

// Every IPv4 address of every interface that is up, loopback included, in the system's order.
// Empty when the list cannot be had; needs no administrator rights. Blocks for the system call
// only (a few tens of microseconds).
std::vector<Ipv4Interface> UpIpv4Interfaces();

}  // namespace vh
