// Asking the game's windows to close when the player goes back to the lobby.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vh {

class GameWindows;

inline constexpr std::string_view kGameWindowTitle = "Duke Nukem 3D";
// Close requests are posted, not waited for, so a window still closing is found and asked again.
// These bound the rounds so the return to the lobby always happens, even if a window never goes.
inline constexpr int kMaxCloseRounds = 40;
inline constexpr int kClosePauseMs = 50;

// Each round asks every window titled `gameTitle` to close, then looks for windows titled with
// the executable's path (`pathTitles`): none ends the rounds, otherwise they are asked to close
// too and, after a short pause, the next round begins. Returns the number of requests posted.
int AskGameWindowsToClose(GameWindows& windows, std::string_view gameTitle,
                          const std::vector<std::string>& pathTitles);

}  // namespace vh
