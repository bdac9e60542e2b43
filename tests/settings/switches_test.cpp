#include "settings/switches.h"

#include <gtest/gtest.h>

namespace vh {
namespace {

// Each switch is on unless its key says "0"; ReceberMapas lives in [Jogo].
TEST(Switches, ReceivingMapsIsOnUnlessTheGameSectionSaysZero) {
  const struct {
    const char* text;
    bool receiveMaps;
  } cases[] = {
      {"", true},
      {"[Jogo]\r\nReceberMapas=1\r\n", true},
      {"[Jogo]\r\nReceberMapas=0\r\n", false},
      {"[Rede]\r\nReceberMapas=0\r\n", true},  // another section's key
      {"[Jogo]\r\nReceberMapas=no\r\n", true},
  };
  for (const auto& c : cases) {
    const Switches s = ReadSwitches(c.text);
    EXPECT_EQ(s.receiveMaps, c.receiveMaps) << c.text;
    EXPECT_TRUE(s.router);
  }
}

}  // namespace
}  // namespace vh
