#include "lobby/mention.h"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(NamesNick, AWordOfItsOwnInAnyCase) {
  struct Case {
    const char* line;
    const char* nick;
    bool names;
  } cases[] = {
      {"Bia: oi Ana", "Ana", true},
      {"Bia: ANA, vem", "Ana", true},
      {"Bia: ana!", "Ana", true},
      {"Ana", "Ana", true},
      {"Bia: @ana_", "Ana", true},
      {"Bia: banana", "Ana", false},
      {"Bia: Anabela chegou", "Ana", false},
      {"Bia: Ana2 chegou", "Ana", false},
      {"Bia: Jo\xE3o", "Jo", false},  // an accented letter goes on with the word
      {"Bia: Jo\xE3o", "Jo\xE3o", true},
      {"Bia: JO\xC3O", "Jo\xE3o", false},  // only A-Z are folded
      {"Bia: oi", "", false},
      {"Bia: oi", "Ana", false},
      {"", "Ana", false},
      {"Bia: ban ana", "Ana", true},  // the second place it appears
  };
  for (const Case& c : cases) EXPECT_EQ(NamesNick(c.line, c.nick), c.names) << c.line;
}

}  // namespace
}  // namespace vh
