// The nickname rules: what the settings dialog does to a nickname before it keeps it, and which
// nicknames are reserved.
#pragma once

#include <string>
#include <string_view>

namespace vh {

// Leaves out "-", ",", " ", ":" and the byte 0xFF: the lobby's lists and frames are cut at them.
std::string WithoutNickSeparators(std::string_view nick);

// "vesk", "duke" and "DukeNukem", A-Z folded on both sides.
bool IsReservedNick(std::string_view nick);

}  // namespace vh
