// Checks of a typed host address and of the game folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Whether `text` may be used as a host address: after blanks and control characters are
// trimmed from both ends, it holds no ASCII letter and exactly three full stops. Nothing more
// is asked (numbers above 255, empty groups, a ":port" all pass); a wrong address fails later,
// when the connection is tried.
bool IsValidIP(std::string_view text);

// Where JOIN connects: the address for the client socket, and the port when one was typed.
struct JoinTarget {
  std::string address;
  std::optional<std::uint16_t> port;  // none: the lobby's own port
  bool operator==(const JoinTarget&) const = default;
};

// An address with an optional port, read strictly: after blanks and control characters are
// trimmed from both ends, plain dotted IPv4 (base/ipv4.h: no names, no IPv6, no leading zeros),
// then optionally ':' and a port 1 to 65535 in decimal digits alone, without a sign, blank or
// leading zero (which some programs read as octal, and no line of this program ever writes).
// Anything else is nullopt.
std::optional<JoinTarget> ParseAddressAndPort(std::string_view text);

// The address box's text as JOIN reads it. Without a ':' it is a plain address, checked by
// IsValidIP and kept as typed, as it always was. With one it is `address:port`, the form a host
// on another port (a relay's, a forward to another outside port) is reached at, read by
// ParseAddressAndPort.
std::optional<JoinTarget> ParseJoinTarget(std::string_view text);

// Whether `path` (Windows-1252) names an existing file; a folder of that name does not count.
bool IsExistingFile(std::string_view path);

}  // namespace vh
