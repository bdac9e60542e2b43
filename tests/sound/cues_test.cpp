#include "sound/cues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace vh {
namespace {

TEST(CueClips, ChatLinesStartTheirRowsClipsInTableOrder) {
  struct Case {
    std::string line;
    std::vector<int> clips;
  } cases[] = {
      {"Ana: Are you READY to rock?", {1, 0}},
      {"Ana: rock ready go", {7, 1, 0}},  // table order, not the order in the line
      // Plain substrings, no word boundaries.
      {"Bia: agora", {7}},
      {"Bia: jogo", {7}},
      {"Bia: sobre", {9}},
      {"Bia: argumento", {13}},
      // No ':' at all: only the first character goes.
      {" ***** O JOGO FOI INICIADO! ***** ", {7}},
      {"Rocky entrou no chat!", {}},
      {"TheRock entrou no chat!", {0}},
      {"xgo", {7}},
      {"gooo", {}},
      // The first ':' and the one character after it go, whatever that character is.
      {"Ana:rock", {}},
      {"Ana:_rock", {0}},
      {"Ana: x: rock", {0}},
      {"Ana:", {}},
      {"Ana: ", {}},
      {":", {}},
      {"", {}},
      // Several phrases of one row start its clip once.
      {"Ana: your face and your ass", {11}},
      {"Ana: SOB, son of a bitch", {9}},
      // Every alternative phrase on its own.
      {"Ana: What's the diff?", {11}},
      {"Ana: your face", {11}},
      {"Ana: your ass", {11}},
      {"Ana: son of a bitch", {9}},
      {"Ana: birth control", {18}},
      {"Ana: You're an inspiration", {18}},
      // Folding touches A-Z only: a letter outside ASCII stays as it is.
      {W("Ana: GÓ COOL"), {8}},
      // All eighteen rows in one line.
      {"Ana: go ready rock cool hail to the king shake piece of cake born to be wild sob "
       "what's the diff? arg see you time to kick waiting for what a mess i am the best "
       "birth control where are you",
       {7, 1, 0, 8, 3, 5, 6, 4, 9, 11, 13, 14, 15, 16, 17, 10, 18, 19}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CueClips(c.line), c.clips) << "line: '" << c.line << "'";
  }
}

}  // namespace
}  // namespace vh
