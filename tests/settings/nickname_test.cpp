#include "settings/nickname.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace vh {
namespace {

TEST(IsReservedNick, TheThreeNamesInAnyAsciiCaseOnly) {
  struct Case {
    std::string nick;
    bool reserved;
  } cases[] = {
      {"vesk", true},
      {"DUKE", true},
      {"DukeNukem", true},
      {"dUKEnUKEM", true},
      {"duke ", false},       // a trailing blank is another name
      {"Duke Nukem", false},  // so is one inside
      {"dukes", false},
      {"", false},
      {W("dukÉ"), false},  // only A-Z fold: É is not e
      {std::string("duke\0", 5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReservedNick(c.nick), c.reserved) << "nick: '" << c.nick << "'";
  }
}

}  // namespace
}  // namespace vh
