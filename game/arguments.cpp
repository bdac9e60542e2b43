/*
 * Appends the switches in a fixed order, leaving out /m when monsters are on and -map when the map
 * equals kNoMap.
 */
#include "game/arguments.h"

#include "game/netconfig.h"

namespace vh {

std::string GameArguments(std::string_view nick, bool monstersOn, std::string_view map) {
  std::string args = "/c1 /i1 -name ";
  args.append(nick);
  if (!monstersOn) args.append(" /m");
  if (map != kNoMap) {
    args.append(" -map ");
    args.append(map);
  }
  args.append(" -net ");
  args.append(kNetConfigFile);
  return args;
}

}  // namespace vh
