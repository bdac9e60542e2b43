/*
 * Runs AskGameWindowsToClose against windows held in memory and pauses that are recorded instead
 * of slept. The fake logs each close request and drops a window once its count is used up, while
 * the sleep hook logs each pause. The tests then compare both logs with what the rounds of asking
 * should leave behind.
 */
#include "game/closewindows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/gamewindows.h"

namespace vh {
namespace {

// Windows by title; each one goes away after the number of close requests it was given.
class FakeGameWindows final : public GameWindows {
 public:
  struct Window {
    std::string title;
    int requestsToClose;  // 0: never closes
  };
  explicit FakeGameWindows(std::map<Id, Window> windows) : windows_(std::move(windows)) {}

  std::vector<Id> Find(std::string_view title) override {
    std::vector<Id> out;
    for (const auto& [id, w] : windows_) {
      // The whole title must match, so "Duke Nukem 3D " with its trailing space is not taken for
      // the game's window.
      if (w.title == title) out.push_back(id);
    }
    return out;
  }
  void RequestClose(Id window) override {
    requests.push_back(window);
    // A count of 3 goes on the third request; a count of 0 is never lowered, so that window stays.
    // An id that has already gone is logged and otherwise ignored.
    auto it = windows_.find(window);
    if (it != windows_.end() && it->second.requestsToClose > 0 &&
        --it->second.requestsToClose == 0) {
      windows_.erase(it);
    }
  }
  std::vector<Id> requests;

 private:
  std::map<Id, Window> windows_;
};

class SleepRecorder {
 public:
  // The hook holds this object's address, so the destructor must put the previous one back before
  // the recorder goes.
  SleepRecorder() : previous_(SetSleepHook([this](int ms) { calls.push_back(ms); })) {}
  ~SleepRecorder() { SetSleepHook(previous_); }
  std::vector<int> calls;

 private:
  SleepHook previous_;
};

const std::vector<std::string> kPathTitles = {"/g/duke3d_w32.exe", "Z:\\g\\duke3d_w32.exe"};

TEST(AskGameWindowsToClose, AsksEachWindowAndStopsWhenThePathWindowIsGone) {
  // In the third case the first round asks 1 and 2, and 2 closes. After one pause the second round
  // asks 1 again, finds no path window and stops: requests 1, 2, 1.
  struct Case {
    const char* what;
    std::map<GameWindows::Id, FakeGameWindows::Window> windows;
    std::vector<GameWindows::Id> requests;
    std::size_t pauses;
  } cases[] = {
      {"no game running", {{1, {"Duke Nukem 3D ", 1}}, {2, {"duke3d_w32.exe", 1}}}, {}, 0},
      {"the game window only", {{1, {"Duke Nukem 3D", 0}}}, {1}, 0},
      {"both, the path window closes at once",
       {{1, {"Duke Nukem 3D", 0}}, {2, {"/g/duke3d_w32.exe", 1}}},
       {1, 2, 1},
       1},
      {"the Wine form of the path, slow to close",
       {{1, {"Duke Nukem 3D", 1}}, {2, {"Z:\\g\\duke3d_w32.exe", 3}}},
       {1, 2, 2, 2},
       3},
  };
  for (const auto& c : cases) {
    SleepRecorder sleeps;
    FakeGameWindows windows(c.windows);
    EXPECT_EQ(AskGameWindowsToClose(windows, kGameWindowTitle, kPathTitles),
              static_cast<int>(c.requests.size()))
        << c.what;
    EXPECT_EQ(windows.requests, c.requests) << c.what;
    EXPECT_EQ(sleeps.calls.size(), c.pauses) << c.what;
  }
}

TEST(AskGameWindowsToClose, AWindowThatNeverClosesDoesNotHoldTheLobbyForever) {
  SleepRecorder sleeps;
  FakeGameWindows windows({{7, {"/g/duke3d_w32.exe", 0}}});
  // One window means one request a round, and the pauses fall between rounds, hence one fewer than
  // the requests.
  EXPECT_EQ(AskGameWindowsToClose(windows, kGameWindowTitle, kPathTitles), kMaxCloseRounds);
  EXPECT_EQ(sleeps.calls, std::vector<int>(kMaxCloseRounds - 1, kClosePauseMs));
}

}  // namespace
}  // namespace vh
