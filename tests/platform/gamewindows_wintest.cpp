// "Voltar ao chat": the game's windows, one titled "Duke Nukem 3D" and one titled with the
// executable's path, are asked to close with WM_CLOSE, and the asking ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/closewindows.h"
#include "platform/gamewindows.h"
#include "platform/launch.h"
#include "support/testwindow.h"

namespace vh::test {
namespace {

constexpr int kBound = 10000;  // ms; a safety net, never a measure
const std::string kFolder = "C:\\Jogos\\Duke Nukem 3D";

// Runs the whole asking once, as each test needs it, and returns its count: 0 with no window open,
// 1 with the game's window alone.
int CloseGameWindows() {
  const std::unique_ptr<GameWindows> windows = OpenGameWindows();
  return AskGameWindowsToClose(*windows, kGameWindowTitle,
                               ExecutableWindowTitles(GameExecutablePath(kFolder)));
}

TEST(CloseGameWindows, BothWindowsAreAskedAndClose) {
  TestWindow game("Duke Nukem 3D");
  TestWindow console(GameExecutablePath(kFolder));
  // Pins the executable's path to its literal form, and shows that the system finds the console
  // window by that title.
  ASSERT_EQ(console.handle(), FindWindowA(nullptr, "C:\\Jogos\\Duke Nukem 3D\\duke3d_w32.exe"));

  // At least 2, as a window that has not gone yet may be asked again.
  EXPECT_GE(CloseGameWindows(), 2);
  EXPECT_TRUE(game.WaitUntilClosed(kBound));
  EXPECT_TRUE(console.WaitUntilClosed(kBound));
  EXPECT_GE(game.closeRequests(), 1);
  EXPECT_GE(console.closeRequests(), 1);
}

TEST(CloseGameWindows, AWindowSlowToCloseIsAskedAgainUntilItGoes) {
  // Three requests are ignored and the fourth closes it, hence exactly 4 below.
  TestWindow console(GameExecutablePath(kFolder), /*ignoredCloses=*/3);
  CloseGameWindows();
  EXPECT_TRUE(console.WaitUntilClosed(kBound));
  EXPECT_EQ(console.closeRequests(), 4);
}

TEST(CloseGameWindows, AWindowThatNeverClosesDoesNotHoldTheReturnForever) {
  TestWindow game("Duke Nukem 3D", /*ignoredCloses=*/-1);
  TestWindow console(GameExecutablePath(kFolder), /*ignoredCloses=*/-1);
  EXPECT_GE(CloseGameWindows(), 2);  // it returned
  // These windows never close, so there is no closing to wait for; each is drained before its
  // count is read.
  ASSERT_TRUE(console.Drain(kBound));
  ASSERT_TRUE(game.Drain(kBound));
  EXPECT_GE(console.closeRequests(), 1);
  EXPECT_GE(game.closeRequests(), 1);
}

TEST(CloseGameWindows, TheGameWindowAloneIsAskedOnce) {
  TestWindow game("Duke Nukem 3D", /*ignoredCloses=*/-1);
  // The window ignores the request and still gets only one. Asking again is for the window titled
  // with the executable's path, as in the slow one's test.
  EXPECT_EQ(CloseGameWindows(), 1);
  ASSERT_TRUE(game.Drain(kBound));
  EXPECT_EQ(game.closeRequests(), 1);
}

TEST(CloseGameWindows, NoWindowNoRequest) {
  EXPECT_EQ(CloseGameWindows(), 0);
}

TEST(CloseGameWindows, OnlyExactTitlesAreAsked) {
  TestWindow game("Duke Nukem 3D");
  TestWindow console(GameExecutablePath(kFolder));
  // Near misses of both titles: a trailing space, a shorter and a longer title, the path with a
  // suffix, and the same executable in another folder. A match by prefix or by file name would
  // close a stranger's window.
  const std::string lookalikes[] = {"Duke Nukem 3D ", "Duke Nukem", "Duke Nukem 3D - Setup",
                                    GameExecutablePath(kFolder) + ".bak",
                                    GameExecutablePath("C:\\Jogos")};
  std::vector<std::unique_ptr<TestWindow>> bystanders;
  for (const auto& title : lookalikes) bystanders.push_back(std::make_unique<TestWindow>(title));

  // The two real windows are open as well, so the bystanders are spared in a run that does find
  // its targets.
  CloseGameWindows();
  EXPECT_TRUE(game.WaitUntilClosed(kBound));
  EXPECT_TRUE(console.WaitUntilClosed(kBound));
  for (std::size_t i = 0; i < bystanders.size(); ++i) {
    ASSERT_TRUE(bystanders[i]->Drain(kBound)) << lookalikes[i];
    EXPECT_EQ(bystanders[i]->closeRequests(), 0) << lookalikes[i];
  }
}

}  // namespace
}  // namespace vh::test
