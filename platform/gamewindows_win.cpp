/*
 * Finds a window by its exact title and posts it WM_CLOSE, carrying the HWND as an integer id
 * between the two calls.
 */
#include <windows.h>

#include <cstdint>

#include "platform/gamewindows.h"

namespace vh {
namespace {

class Win32GameWindows final : public GameWindows {
 public:
  std::vector<Id> Find(std::string_view title) override {
    // A null class name matches windows of any class; FindWindowA yields one window, so the list
    // holds at most one id.
    const HWND w = FindWindowA(nullptr, std::string(title).c_str());
    if (!w) return {};
    return {static_cast<Id>(reinterpret_cast<std::uintptr_t>(w))};
  }
  void RequestClose(Id window) override {
    PostMessageA(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), WM_CLOSE, 0, 0);
  }
};

}  // namespace

std::unique_ptr<GameWindows> OpenGameWindows() {
  return std::make_unique<Win32GameWindows>();
}

std::vector<std::string> ExecutableWindowTitles(std::string_view exePath) {
  return {std::string(exePath)};
}

}  // namespace vh
