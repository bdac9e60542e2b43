// The game's peer-to-peer network file: this player's address, then every other player's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

inline constexpr std::string_view kNetConfigFile = "holvanenet.txt";

// The address for the `interface` line, which this player's game binds. The roster's first entry
// is the address the others reach this player by. Behind a router, after the router line's hint
// "/changeip <outside address>", that is the router's address: a game told to bind it fails at
// once ("Cannot assign requested address") and the match never starts for this player. So the
// announced address stays where this machine has it (no change, or a VPN's address typed with
// /changeip); otherwise `localAddress` (the one the start panel shows) takes its place when this
// machine has that. With neither, or no list of this machine's addresses (`own`), the announced
// one stays, as the game may know better than a list that failed.
std::string GameInterfaceAddress(const std::string& announced, const std::string& localAddress,
                                 const std::vector<std::uint32_t>& own);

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
