/*
 * Closes windows by title in repeated rounds, counting every request, so one window asked in three
 * rounds adds three to the result.
 */
#include "game/closewindows.h"

#include "platform/clock.h"
#include "platform/gamewindows.h"

namespace vh {

int AskGameWindowsToClose(GameWindows& windows, std::string_view gameTitle,
                          const std::vector<std::string>& pathTitles) {
  int requests = 0;
  for (int round = 0; round < kMaxCloseRounds; ++round) {
    // Pausing only between rounds limits the total wait to 39 pauses of 50 ms, 1950 ms.
    if (round > 0) BlockingSleep(kClosePauseMs);
    for (GameWindows::Id w : windows.Find(gameTitle)) {
      windows.RequestClose(w);
      ++requests;
    }
    bool pathWindowFound = false;
    for (const std::string& title : pathTitles) {
      for (GameWindows::Id w : windows.Find(title)) {
        windows.RequestClose(w);
        ++requests;
        pathWindowFound = true;
      }
    }
    // Windows titled gameTitle do not prolong the rounds; with pathTitles empty, one round is all.
    if (!pathWindowFound) break;
  }
  return requests;
}

}  // namespace vh
