// The game as the lobby knows it: its executable's file name and the port its copies talk to each
// other on. The lobby's own port, 8501, is the wire format's (lobby/wire.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

inline constexpr std::string_view kGameExecutable = "duke3d_w32.exe";
inline constexpr std::uint16_t kGamePort = 8500;

// What the map list and the chosen-map label hold when no map is chosen.
inline constexpr std::string_view kNoMap = "(none)";

// The host's choices for a match: what the lobby shows, the host sends and the game's command
// line takes.
struct MatchOptions {
  std::string map = std::string(kNoMap);
  bool monsters = false;
};

}  // namespace vh
