/*
 * Compares and sorts Windows-1252 file names without regard to case. Every comparison folds its
 * bytes through Upper, which maps one byte to one byte, so lengths stay the same and no locale
 * plays a part.
 */
#include "base/filenames.h"

#include <algorithm>

namespace vh {
namespace {

// Upper-cases the ASCII and Latin-1 letters of Windows-1252 text.
unsigned char Upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // 0xF7 is the division sign: folding it would make it equal to the multiplication sign, 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:
      return 0x8A;  // š
    case 0x9C:
      return 0x8C;  // œ
    case 0x9E:
      return 0x8E;  // ž
    case 0xFF:
      return 0x9F;  // ÿ
    default:
      return c;
  }
}

}  // namespace

bool MatchesMapPattern(std::string_view name) {
  constexpr std::string_view kSuffix = ".MAP";
  // Keeps the subtraction below from wrapping. The name ".map" alone passes, as the star may stand
  // for nothing.
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
    return Upper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

bool SameFileName(std::string_view a, std::string_view b) {
  // Given both ends, std::equal returns false for names of different lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return Upper(static_cast<unsigned char>(x)) == Upper(static_cast<unsigned char>(y));
  });
}

void SortAsFolderListing(std::vector<std::string>& names) {
  const auto key = [](const std::string& s) {
    std::string k(s);
    for (char& c : k) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return k;
  };
  // Where char is signed, comparing plain chars here would put 0xC9 before 'A'.
  const auto unsignedLess = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::string ka = key(a), kb = key(b);
    // "a.map" and "A.MAP" have equal keys, so their own bytes decide and "A.MAP" comes first.
    if (ka != kb) return unsignedLess(ka, kb);
    return unsignedLess(a, b);
  });
}

}  // namespace vh
