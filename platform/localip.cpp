/*
 * Picks the address to give other players from candidates gathered by the caller, trying the host
 * name's answers, then the default route, then the interfaces. It makes no system calls itself.
 */
#include <algorithm>

#include "platform/localip.h"

namespace vh {
namespace {

bool IsLoopback(const std::string& dotted) {
  return dotted.starts_with("127.");
}

// An address no other machine can use to reach this one.
bool Unreachable(const std::string& dotted) {
  return dotted.empty() || IsLoopback(dotted) || dotted == "0.0.0.0";
}

}  // namespace

std::optional<std::string> ChooseLocalIP(const std::vector<std::string>& nameAnswers,
                                         const std::optional<std::string>& defaultRouteAddress,
                                         const std::vector<InterfaceAddress>& interfaces) {
  const auto named = std::ranges::find_if_not(nameAnswers, Unreachable);
  if (named != nameAnswers.end()) return *named;
  if (defaultRouteAddress && !Unreachable(*defaultRouteAddress)) return defaultRouteAddress;
  const auto up = std::ranges::find_if(interfaces, [](const InterfaceAddress& i) {
    return i.up && !i.loopback && !Unreachable(i.address);
  });
  if (up != interfaces.end()) return up->address;
  if (!nameAnswers.empty()) return nameAnswers.front();
  return std::nullopt;
}

}  // namespace vh
