// Whether a chat line names a player: the taskbar's nudge for a player who is elsewhere.
#pragma once

#include <string_view>

namespace vh {

// True when `nick` appears in `line` as a word of its own: ASCII letters compared without regard
// to case, and no ASCII letter or digit, nor any byte 0x80-0xFF (an accented letter in
// Windows-1252), right before or after it. "oi ana!" names "Ana"; "banana" and "Anabela" do not.
bool NamesNick(std::string_view line, std::string_view nick);

}  // namespace vh
