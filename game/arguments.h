// The game's command line: the switches that carry the nickname and the match options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vh {

// What the map list and the chosen-map label hold when no map is chosen.
inline constexpr std::string_view kNoMap = "(none)";
inline constexpr std::string_view kGameExecutable = "duke3d_w32.exe";

// "/c1 /i1 -name <nick>[ /m][ -map <map>] -net holvanenet.txt". Nothing is quoted: a blank in the
// nickname or the map name becomes an argument boundary.
std::string GameArguments(std::string_view nick, bool monstersOn, std::string_view map);

// Cuts an unquoted Windows command line into its arguments: runs of blanks and tabs separate them,
// and every other byte, quotes included, belongs to an argument. Where the game is started without
// a command line (an argument vector instead), this gives it the arguments Windows would.
std::vector<std::string> SplitArguments(std::string_view commandLine);

}  // namespace vh
