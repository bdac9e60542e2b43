/*
 * Checks the entries and the selected row for a missing folder, an empty one and one with maps.
 */
#include "game/maplist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

TEST(BuildMapList, NoneComesFirstAndIsSelectedOnlyForAnExistingFolder) {
  // No value stands for a missing folder and selects nothing (-1); an empty list is a folder
  // without maps and selects row 0.
  const MapList missing = BuildMapList(std::nullopt);
  EXPECT_EQ(missing.entries, std::vector<std::string>{"(none)"});
  EXPECT_EQ(missing.selected, -1);

  const MapList empty = BuildMapList(std::vector<std::string>{});
  EXPECT_EQ(empty.entries, std::vector<std::string>{"(none)"});
  EXPECT_EQ(empty.selected, 0);

  const MapList maps = BuildMapList(std::vector<std::string>{"E1L1.MAP", "dm1.map"});
  EXPECT_EQ(maps.entries, (std::vector<std::string>{"(none)", "E1L1.MAP", "dm1.map"}));
  EXPECT_EQ(maps.selected, 0);
}

}  // namespace
}  // namespace vh
