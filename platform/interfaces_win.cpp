// GetAdaptersAddresses (iphlpapi) lists the adapters for every user, without administrator
// rights; it exists since Windows XP and in Wine.
// winsock2.h first: iphlpapi.h needs its types, and windows.h alone would bring the old winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// (a block of its own, so that sorting keeps it after them)
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

#include "platform/interfaces.h"

namespace vh {
namespace {

std::uint32_t MaskOf(unsigned prefixLength) {
  if (prefixLength == 0) return 0;
  if (prefixLength >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefixLength);
}

std::string Narrow(const wchar_t* text) {
  std::string result;
  for (; text && *text; ++text) result.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return result;
}

}  // namespace

std::vector<Ipv4Interface> UpIpv4Interfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // 15 KB is what Microsoft's documentation advises to start with; an overflow says how much.
  ULONG size = 15 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<Ipv4Interface> result;
  if (status == ERROR_NO_DATA) return result;
  if (status != NO_ERROR) {
    std::fprintf(stderr, "vesk-holvane: GetAdaptersAddresses: error %lu\n", status);
    return result;
  }
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // Point-to-point links (dial-up, some VPNs) carry no broadcasts.
    const bool broadcast =
        !loopback && adapter->IfType != IF_TYPE_PPP && adapter->IfType != IF_TYPE_TUNNEL;
    for (const auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET) continue;
      Ipv4Interface entry;
      entry.name = Narrow(adapter->FriendlyName);
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      entry.netmask = MaskOf(unicast->OnLinkPrefixLength);
      entry.loopback = loopback;
      entry.broadcast = broadcast;
      result.push_back(std::move(entry));
    }
  }
  return result;
}

}  // namespace vh
