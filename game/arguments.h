// The game's command line: the switches that carry the nickname and the match options.
#pragma once

#include <string>
#include <string_view>

#include "base/game.h"

namespace vh {

// "/c1 /i1 -name <nick>[ /m][ -map <map>] -net holvanenet.txt". Nothing is quoted: a blank in the
// nickname or the map name becomes an argument boundary.
std::string GameArguments(std::string_view nick, bool monstersOn, std::string_view map);

}  // namespace vh
