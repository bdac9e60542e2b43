/*
 * Tests the two rules for listing maps: which names count as a map, and their order. The extension
 * must be the last one and have its dot; its case and any 8-bit characters before it don't matter.
 */
#include "base/filenames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

TEST(MatchesMapPattern, AnyCaseOfTheExtension) {
  for (const char* yes : {"E1L1.MAP", "dm1.map", "x.Map", "a.b.MAP", "\xE7\xE3o.map"}) {
    EXPECT_TRUE(MatchesMapPattern(yes)) << yes;
  }
  for (const char* no : {"MAP", "E1L1.MAPS", "E1L1.MA", "E1L1MAP", "E1L1.MAP.bak", ""}) {
    EXPECT_FALSE(MatchesMapPattern(no)) << no;
  }
}

TEST(SortAsFolderListing, ByUpperCaseName) {
  // The two spellings of dm1.map tie in upper case; "Dm1.map" must come first though it is given
  // second.
  std::vector<std::string> names = {"e1l2.map", "_X.MAP",  "E1L1.MAP",
                                    "dm1.map",  "Dm1.map", "Zed.MAP"};
  SortAsFolderListing(names);
  // '_' sorts after the letters because the upper-case forms are compared, as NTFS does.
  EXPECT_EQ(names, (std::vector<std::string>{"Dm1.map", "dm1.map", "E1L1.MAP", "e1l2.map",
                                             "Zed.MAP", "_X.MAP"}));
}

}  // namespace
}  // namespace vh
