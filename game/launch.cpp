/*
 * Starts the game for a match and asks its windows to close afterwards. EnterGameFolder has to run
 * before LaunchGame, which writes the network file to the current directory and then starts the
 * executable. Errors go to the caller's log and stop nothing, so a later step still runs after an
 * earlier one failed.
 */
#include "game/launch.h"

#include <memory>

#include "base/text.h"
#include "game/arguments.h"
#include "game/closewindows.h"
#include "game/netconfig.h"
#include "platform/gamewindows.h"
#include "platform/interfaces.h"
#include "platform/launch.h"

namespace vh {

void EnterGameFolder(const std::string& folder, const LaunchFailureLog& log) {
  if (const auto error = EnterFolder(folder)) log(W("entrar na pasta do jogo ") + folder, *error);
}

void LaunchGame(const std::string& folder, std::vector<std::string> addresses, bool tunnelled,
                const std::string& ownAddress, std::string_view nick, const MatchOptions& options,
                const LaunchFailureLog& log) {
  // Only the first entry is replaced, in this function's own copy of the list; an empty list has
  // no front() to replace.
  if (!tunnelled && !addresses.empty()) {
    std::vector<std::uint32_t> own;
    for (const Ipv4Interface& i : UpIpv4Interfaces()) own.push_back(i.address);
    addresses.front() = GameInterfaceAddress(addresses.front(), ownAddress, own);
  }
  // Relative: it lands in the current directory, which the launch has made the game folder.
  if (const auto error = WriteNetConfigFile(std::string(kNetConfigFile), addresses)) {
    log(W("gravar ") + std::string(kNetConfigFile), *error);
  }
  const std::string exe = GameExecutablePath(folder);
  if (const auto error = StartGame(exe, GameArguments(nick, options.monsters, options.map))) {
    log("iniciar " + exe, *error);
  }
}

// The executable path must come from the same folder as at launch, since it gives the window
// titles searched for.
void CloseGame(const std::string& folder) {
  const std::unique_ptr<GameWindows> windows = OpenGameWindows();
  AskGameWindowsToClose(*windows, kGameWindowTitle,
                        ExecutableWindowTitles(GameExecutablePath(folder)));
}

}  // namespace vh
