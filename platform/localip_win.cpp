#include <winsock2.h>

#include <cstdio>
#include <cstring>

#include "platform/localip.h"
#include "platform/netsession.h"

namespace vh {
namespace {

std::string Dotted(const in_addr& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.S_un.S_un_b.s_b1,
                address.S_un.S_un_b.s_b2, address.S_un.S_un_b.s_b3, address.S_un.S_un_b.s_b4);
  return text;
}

// The host entry of gethostbyname, not getaddrinfo: for this machine's own name Windows lists the
// addresses of its network adapters there, and so does Wine, whose getaddrinfo hands the name to
// the host's resolver instead, which often lists 127.0.0.1 first: an address no other player can
// reach.
std::optional<std::string> Lookup(const std::string& hostName) {
  if (hostName.empty()) return std::nullopt;
  const hostent* entry = gethostbyname(hostName.c_str());
  if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]) {
    return std::nullopt;
  }
  in_addr first;
  std::memcpy(&first, entry->h_addr_list[0], sizeof first);
  return Dotted(first);
}

}  // namespace

std::optional<std::string> FirstIPv4Of(const std::string& hostName) {
  const NetworkSession winsock;
  if (!winsock.started()) return std::nullopt;
  return Lookup(hostName);
}

std::optional<std::string> GetLocalIP() {
  const NetworkSession winsock;
  if (!winsock.started()) return std::nullopt;
  char name[256] = {};
  if (gethostname(name, static_cast<int>(sizeof name - 1)) != 0) return std::nullopt;
  return Lookup(name);
}

}  // namespace vh
