/*
 * Compares the whole command line built for the game as one string, so a change in the order,
 * spacing or presence of a single argument fails a case.
 */
#include "game/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

TEST(GameArguments, MonstersAndMapPieces) {
  struct Case {
    bool monstersOn;
    std::string map, arguments;
  } cases[] = {
      {false, "E1L2.MAP", "/c1 /i1 -name Ana /m -map E1L2.MAP -net holvanenet.txt"},
      {true, "E1L2.MAP", "/c1 /i1 -name Ana -map E1L2.MAP -net holvanenet.txt"},
      {false, "(none)", "/c1 /i1 -name Ana /m -net holvanenet.txt"},
      {true, "(none)", "/c1 /i1 -name Ana -net holvanenet.txt"},
      // Only the exact "(none)" means no map.
      {true, "(NONE)", "/c1 /i1 -name Ana -map (NONE) -net holvanenet.txt"},
  };
  // "/m" is there only while monsters are off, and "-map" goes missing only for "(none)".
  for (const auto& c : cases) {
    EXPECT_EQ(GameArguments("Ana", c.monstersOn, c.map), c.arguments)
        << c.monstersOn << " " << c.map;
  }
}

}  // namespace
}  // namespace vh
