/*
 * Turns one chat line into the clips it sets off. The nick is cut away, the rest is folded, and
 * each table row is tried in turn, so clips come out in table order and not in the order the
 * phrases stand in the line.
 */
#include "sound/cues.h"

#include <array>
#include <string>

#include "base/text.h"

namespace vh {
namespace {

struct CueRow {
  std::array<std::string_view, 3> phrases;  // unused places are empty
  int clip;
};

// Tested in this order; each row names a different clip.
constexpr std::array<CueRow, 18> kCueRows = {{
    {{"go"}, 7},
    {{"ready"}, 1},
    {{"rock"}, 0},
    {{"cool"}, 8},
    {{"hail to the king"}, 3},
    {{"shake"}, 5},
    {{"piece of cake"}, 6},
    {{"born to be wild"}, 4},
    {{"son of a bitch", "sob"}, 9},
    {{"what's the diff?", "your face", "your ass"}, 11},
    {{"arg"}, 13},
    {{"see you"}, 14},
    {{"time to kick"}, 15},
    {{"waiting for"}, 16},
    {{"what a mess"}, 17},
    {{"i am the best"}, 10},
    {{"birth control", "you're an inspiration"}, 18},
    {{"where are you"}, 19},
}};

}  // namespace

std::vector<int> CueClips(std::string_view line) {
  const std::size_t colon = line.find(':');
  // "ana: go" has its colon at 3, so 5 characters are skipped and "go" is left.
  const std::size_t skip = (colon == std::string_view::npos ? 0 : colon + 1) + 1;
  if (skip >= line.size()) return {};
  const std::string text = FoldAscii(line.substr(skip));

  std::vector<int> clips;
  for (const CueRow& row : kCueRows) {
    for (std::string_view phrase : row.phrases) {
      if (!phrase.empty() && text.find(phrase) != std::string::npos) {
        clips.push_back(row.clip);
        // One matching phrase settles the row, so a line with both "your face" and "your ass"
        // gives clip 11 once.
        break;
      }
    }
  }
  return clips;
}

}  // namespace vh
