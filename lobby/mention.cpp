/*
 * Searches case-folded copies of the line and the nickname, and accepts a hit only when WordByte
 * rejects both neighbours.
 */
#include "lobby/mention.h"

#include "base/text.h"

namespace vh {
namespace {

bool WordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

}  // namespace

bool NamesNick(std::string_view line, std::string_view nick) {
  if (nick.empty()) return false;
  const std::string folded = FoldAscii(line);
  const std::string wanted = FoldAscii(nick);
  // Resumes one byte after a failed hit: in "banana ana" the hits at 1 and 3 fail, 7 passes.
  for (auto at = folded.find(wanted); at != std::string::npos; at = folded.find(wanted, at + 1)) {
    const bool startsWord = at == 0 || !WordByte(folded[at - 1]);
    const auto end = at + wanted.size();
    const bool endsWord = end == folded.size() || !WordByte(folded[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace vh
