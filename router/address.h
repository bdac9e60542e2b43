// Addresses that come from a router, which may be broken or hostile: only a plain dotted IPv4
// address is ever shown to the player or used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh::router {

// Four decimal numbers 0-255 joined by dots, nothing else: no blanks, signs, leading zeros (which
// some parsers read as octal), hexadecimal, fewer or more parts, or trailing bytes. The address
// as a number, most significant byte first.
std::optional<std::uint32_t> ParsePlainIPv4(std::string_view text);

enum class AddressKind {
  Invalid,   // not a plain dotted IPv4 address
  Unusable,  // 0.x, loopback, link-local, multicast, reserved, broadcast: no router's outside
  Private,   // 10/8, 172.16/12, 192.168/16, 100.64/10: this router sits behind another one
  Public,
};
AddressKind ClassifyExternal(std::string_view text);

std::string DottedIPv4(std::uint32_t address);

}  // namespace vh::router
