// The game's peer-to-peer network file: this player's address, then every other player's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

inline constexpr std::string_view kNetConfigFile = "holvanenet.txt";

// The file's bytes for the roster's addresses (index 0 is this player): Windows-1252, CRLF after
// every line, no byte-order mark. The addresses came over the network, so bytes below 0x20 are
// dropped from each: a CR or LF inside one would otherwise add a line of its own, such as an
// "allow" for a machine nobody in the lobby named.
std::string NetConfigText(const std::vector<std::string>& addresses);

// Creates `fileName` anew (an existing file is emptied) and writes NetConfigText into it.
// Returns the reason when it could not; the launch carries on regardless.
[[nodiscard]] std::optional<std::string> WriteNetConfigFile(
    const std::string& fileName, const std::vector<std::string>& addresses);

}  // namespace vh
