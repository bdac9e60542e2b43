#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/localip.h"

namespace vh {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string Dotted(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

std::optional<std::string> FirstIPv4Of(const std::string& hostName) {
  if (hostName.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const AddrInfoList list(found);
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      return Dotted(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
    }
  }
  return std::nullopt;
}

std::optional<std::string> GetLocalIP() {
  // A name that fills the buffer may come back without its terminator.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return FirstIPv4Of(name);
}

}  // namespace vh
