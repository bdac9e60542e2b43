/*
 * Filters separator bytes out of nicknames and compares whole names with a short reserved list.
 */
#include "settings/nickname.h"

#include <array>

#include "base/text.h"

namespace vh {

std::string WithoutNickSeparators(std::string_view nick) {
  std::string out;
  for (char c : nick) {
    if (c != '-' && c != ',' && c != ' ' && c != ':' && c != '\xFF') out.push_back(c);
  }
  return out;
}

bool IsReservedNick(std::string_view nick) {
  static constexpr std::array<std::string_view, 3> kReserved = {"vesk", "duke", "dukenukem"};
  // The list is in lower case, so the nickname must be folded first: "Duke" matches, "Duke1" does
  // not.
  const std::string folded = FoldAscii(nick);
  for (auto r : kReserved) {
    if (folded == r) return true;
  }
  return false;
}

}  // namespace vh
