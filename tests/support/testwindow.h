// A top-level window with a given title, owned by a thread of its own as the game's windows are
// owned by another program: requests posted to it are handled while the test's thread is busy.
#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace vh::test {

class TestWindow {
 public:
  // The window closes at the close request after `ignoredCloses` requests that it ignored, like a
  // program that is slow to quit; a negative count ignores every request.
  explicit TestWindow(std::string title, int ignoredCloses = 0);
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  // Destroys the window if it is still open and ends its thread.
  ~TestWindow();

  HWND handle() const { return handle_; }
  int closeRequests() const { return closeRequests_.load(); }
  // True once the window has been destroyed, waiting at most `milliseconds` for it.
  bool WaitUntilClosed(int milliseconds) const;
  // True once the window has handled every message posted to it before this call (or is gone),
  // waiting at most `milliseconds`: after it, closeRequests() counts all requests made so far.
  bool Drain(int milliseconds) const;

 private:
  static void RegisterWindowClass();
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void Run(std::string title, std::promise<HWND> created);

  const int ignoredCloses_;
  std::atomic<int> closeRequests_{0};
  std::promise<void> closedPromise_;  // set once the window is gone and its loop ended
  std::shared_future<void> closed_;
  DWORD threadId_ = 0;
  HWND handle_ = nullptr;
  std::thread thread_;
};

}  // namespace vh::test
