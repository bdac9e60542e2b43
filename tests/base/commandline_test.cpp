/*
 * Runs SplitArguments over a table of lines: spaces and tabs separate words, runs of them or
 * blanks at either end give no empty argument, and quotes, dollar signs and backticks stay in the
 * word as ordinary characters.
 */
#include "base/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

TEST(SplitArguments, BlanksSeparateAndNothingElseDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"/c1 /i1 -name Ana /m -net holvanenet.txt",
       {"/c1", "/i1", "-name", "Ana", "/m", "-net", "holvanenet.txt"}},
      {"  a \t b  ", {"a", "b"}},
      {"-map my map.MAP", {"-map", "my", "map.MAP"}},
      {"-name \"x;$(id)`id`'", {"-name", "\"x;$(id)`id`'"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitArguments(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace vh
