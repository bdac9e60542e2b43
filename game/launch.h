// A match's launch and end, as each player's program runs them: into the game's folder, the
// network file written, the game started; at the end the game's windows asked to close. Each step
// goes ahead whatever the one before it gave, as the player sees only the launch screen: a
// failure is handed back as a line for the failure log instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/game.h"

namespace vh {

// What failed and the reason, both Windows-1252.
using LaunchFailureLog = std::function<void(std::string_view what, std::string_view reason)>;

// The launch's first step: the network file goes to the current directory.
void EnterGameFolder(const std::string& folder, const LaunchFailureLog& log);

// The network file, then the game with its switches. `addresses` in roster order, this player
// first; `tunnelled`: they are the tunnel's loopback stand-ins and go as they are, else this
// player's own is the one its game can bind (`ownAddress`, this machine's shown address).
void LaunchGame(const std::string& folder, std::vector<std::string> addresses, bool tunnelled,
                const std::string& ownAddress, std::string_view nick, const MatchOptions& options,
                const LaunchFailureLog& log);

// Asks the game's windows to close, those of its executable in `folder` included.
void CloseGame(const std::string& folder);

}  // namespace vh
