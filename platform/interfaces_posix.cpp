/*
 * Walks the list from getifaddrs and copies the IPv4 entries of running interfaces into plain
 * records, with addresses in host byte order. An interface with several IPv4 addresses gives one
 * record for each.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/interfaces.h"

namespace vh {
namespace {

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsFree>;

std::uint32_t HostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<Ipv4Interface> UpIpv4Interfaces() {
  ifaddrs* found = nullptr;
  if (getifaddrs(&found) != 0) {
    std::fprintf(stderr, "vesk-holvane: getifaddrs: %s\n", std::strerror(errno));
    return {};
  }
  // Frees the whole list on return, so names are copied out of it.
  const IfAddrsList list(found);
  std::vector<Ipv4Interface> result;
  for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
    Ipv4Interface entry;
    entry.name = i->ifa_name ? i->ifa_name : "";
    entry.address = HostOrder(i->ifa_addr);
    // Without a netmask the entry covers its own address alone, as a /32.
    entry.netmask = i->ifa_netmask ? HostOrder(i->ifa_netmask) : 0xFFFFFFFFu;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    entry.broadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace vh
