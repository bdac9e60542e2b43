#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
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

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsFree>;

// A socket descriptor, closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Dotted(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Every IPv4 address that the system's lookup lists for `hostName`, in its order.
std::vector<std::string> IPv4sOf(const std::string& hostName) {
  if (hostName.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return {};
  const AddrInfoList list(found);
  std::vector<std::string> addresses;
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      addresses.push_back(Dotted(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
    }
  }
  return addresses;
}

// The source address the kernel picks for an outside destination: that of the interface that
// carries the default route. A UDP socket's connect only chooses the route; no packet is sent.
// The destination is 198.51.100.1 (TEST-NET-2, RFC 5737), which no network uses, so only a
// default route leads there.
std::optional<std::string> DefaultRouteAddress() {
  const Descriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return std::nullopt;
  sockaddr_in outside{};
  outside.sin_family = AF_INET;
  outside.sin_port = htons(9);  // discard
  if (inet_pton(AF_INET, "198.51.100.1", &outside.sin_addr) != 1) return std::nullopt;
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&outside), sizeof outside) != 0) {
    return std::nullopt;  // no route: ENETUNREACH
  }
  sockaddr_in chosen{};
  socklen_t size = sizeof chosen;
  if (getsockname(probe.get(), reinterpret_cast<sockaddr*>(&chosen), &size) != 0) {
    return std::nullopt;
  }
  return Dotted(chosen.sin_addr);
}

std::vector<InterfaceAddress> InterfaceAddresses() {
  ifaddrs* found = nullptr;
  if (getifaddrs(&found) != 0) return {};
  const IfAddrsList list(found);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    addresses.push_back({Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr),
                         (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0});
  }
  return addresses;
}

}  // namespace

std::optional<std::string> FirstIPv4Of(const std::string& hostName) {
  const std::vector<std::string> addresses = IPv4sOf(hostName);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

std::optional<std::string> GetLocalIP() {
  // A name that fills the buffer may come back without its terminator.
  char name[256] = {};
  const std::vector<std::string> named =
      gethostname(name, sizeof name - 1) == 0 ? IPv4sOf(name) : std::vector<std::string>{};
  return ChooseLocalIP(named, DefaultRouteAddress(), InterfaceAddresses());
}

}  // namespace vh
