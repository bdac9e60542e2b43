#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <memory>

#include "platform/localip.h"

namespace vh {
namespace {

// Winsock 2.0 for as long as it lives; every started session is cleaned up, whatever path the
// caller leaves by.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 0), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string Dotted(const in_addr& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.S_un.S_un_b.s_b1,
                address.S_un.S_un_b.s_b2, address.S_un.S_un_b.s_b3, address.S_un.S_un_b.s_b4);
  return text;
}

std::optional<std::string> Lookup(const std::string& hostName) {
  if (hostName.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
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

}  // namespace

std::optional<std::string> FirstIPv4Of(const std::string& hostName) {
  const WinsockSession winsock;
  if (!winsock.started()) return std::nullopt;
  return Lookup(hostName);
}

std::optional<std::string> GetLocalIP() {
  const WinsockSession winsock;
  if (!winsock.started()) return std::nullopt;
  char name[256] = {};
  if (gethostname(name, static_cast<int>(sizeof name - 1)) != 0) return std::nullopt;
  return Lookup(name);
}

}  // namespace vh
