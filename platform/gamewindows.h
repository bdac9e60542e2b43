// The game's top-level windows, found by their exact title and asked to close.
// One source per window system: gamewindows_win.cpp (Win32), gamewindows_x11.cpp (X11).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

class GameWindows {
 public:
  using Id = std::uint64_t;  // an HWND or an X window
  virtual ~GameWindows() = default;
  // The top-level windows titled exactly `title` (Windows-1252); none is an empty list.
  virtual std::vector<Id> Find(std::string_view title) = 0;
  // Posts a close request and returns without waiting for it to be handled.
  virtual void RequestClose(Id window) = 0;
};

// The window system of this desktop; without one, an object that finds nothing.
std::unique_ptr<GameWindows> OpenGameWindows();

// The titles a window of the game executable at `exePath` carries when it is titled with its path.
// Under Wine that is also the Windows form of the path ("Z:\home\...").
std::vector<std::string> ExecutableWindowTitles(std::string_view exePath);

}  // namespace vh
