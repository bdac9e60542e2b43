#include "support/testwindow.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vh::test {
namespace {

constexpr char kClassName[] = "VeskHolvaneTestWindow";
// Posted behind the messages to drain; its lParam is a std::promise<void>* to keep.
constexpr UINT kDrained = WM_APP + 1;

}  // namespace

void TestWindow::RegisterWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TestWindow::Procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  });
}

TestWindow::TestWindow(std::string title, int ignoredCloses)
    : ignoredCloses_(ignoredCloses), closed_(closedPromise_.get_future().share()) {
  RegisterWindowClass();
  std::promise<HWND> created;
  auto ready = created.get_future();
  thread_ = std::thread(&TestWindow::Run, this, std::move(title), std::move(created));
  handle_ = ready.get();
  if (!handle_) {
    thread_.join();
    throw std::runtime_error("cannot create a test window");
  }
}

TestWindow::~TestWindow() {
  // The thread destroys a window still open when its loop ends.
  PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
  thread_.join();
}

bool TestWindow::WaitUntilClosed(int milliseconds) const {
  return closed_.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
}

bool TestWindow::Drain(int milliseconds) const {
  auto* drained = new std::promise<void>;
  auto done = drained->get_future();
  if (!PostMessageA(handle_, kDrained, 0, reinterpret_cast<LPARAM>(drained))) {
    delete drained;
    return !IsWindow(handle_);
  }
  // Posted messages are handled in order: once kDrained is, so is everything posted before it.
  // A window destroyed meanwhile never handles it (and the promise is lost with the message).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return true;
    if (closed_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
  }
  return false;
}

LRESULT CALLBACK TestWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(l);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, w, l);
  switch (message) {
    case WM_CLOSE: {
      const int seen = ++self->closeRequests_;
      if (self->ignoredCloses_ >= 0 && seen > self->ignoredCloses_) DestroyWindow(window);
      return 0;
    }
    case kDrained: {
      std::unique_ptr<std::promise<void>> drained(reinterpret_cast<std::promise<void>*>(l));
      drained->set_value();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, w, l);
  }
}

void TestWindow::Run(std::string title, std::promise<HWND> created) {
  threadId_ = GetCurrentThreadId();
  HWND window = CreateWindowExA(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 320, 200,
                                nullptr, nullptr, GetModuleHandleA(nullptr), this);
  if (!window) {
    created.set_value(nullptr);
    return;
  }
  ShowWindow(window, SW_SHOWNOACTIVATE);
  // The message queue exists now, so a WM_QUIT from the destructor cannot be lost.
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  created.set_value(window);

  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  if (IsWindow(window)) DestroyWindow(window);
  // DestroyWindow posted WM_QUIT again; it dies with the thread's queue.
  closedPromise_.set_value();
}

}  // namespace vh::test
