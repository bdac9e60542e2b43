// The game as the lobby knows it: its executable's file name and the port its copies talk to each
// other on. The lobby's own port, 8501, is the wire format's (lobby/wire.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace vh {

inline constexpr std::string_view kGameExecutable = "duke3d_w32.exe";
inline constexpr std::uint16_t kGamePort = 8500;

}  // namespace vh
