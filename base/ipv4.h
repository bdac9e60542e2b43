// IPv4 addresses as numbers and as dotted text, for addresses that come from outside (a router, a
// datagram, the system's interface list): only a plain dotted form is ever read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Four decimal numbers 0-255 joined by dots, nothing else: no blanks, signs, leading zeros (which
// some parsers read as octal), hexadecimal, fewer or more parts, or trailing bytes. The address
// as a number, most significant byte first: 10.0.0.7 is 0x0A000007.
std::optional<std::uint32_t> ParsePlainIPv4(std::string_view text);

std::string DottedIPv4(std::uint32_t address);

}  // namespace vh
