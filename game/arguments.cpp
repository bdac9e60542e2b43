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

std::vector<std::string> SplitArguments(std::string_view commandLine) {
  std::vector<std::string> out;
  std::string current;
  bool inArgument = false;
  for (char c : commandLine) {
    if (c == ' ' || c == '\t') {
      if (inArgument) out.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current.push_back(c);
      inArgument = true;
    }
  }
  if (inArgument) out.push_back(std::move(current));
  return out;
}

}  // namespace vh
