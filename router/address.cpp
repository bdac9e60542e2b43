/*
 * Sorts a router's reported address by testing it against fixed IPv4 ranges; what matches none is
 * public.
 */
#include "router/address.h"

namespace vh::router {

AddressKind ClassifyExternal(std::string_view text) {
  const auto parsed = ParsePlainIPv4(text);
  if (!parsed) return AddressKind::Invalid;
  const std::uint32_t a = *parsed;
  const auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x00000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xE0000000, 3)) {
    return AddressKind::Unusable;  // 0/8, 127/8, 169.254/16, 224/4 and 240/4 with broadcast
  }
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressKind::Private;
  if (in(0x64400000, 10)) return AddressKind::Carrier;
  return AddressKind::Public;
}

}  // namespace vh::router
