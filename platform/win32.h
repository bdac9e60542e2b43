// What the Windows sources of this folder share (included by *_win.cpp only): the system's words
// for an error, and a search handle that closes itself.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace vh::win32 {

// The system's message for `error` in its ANSI code page, without the line break and the full
// stop it ends with; "error N" when it has none.
inline std::string Reason(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n ? std::string(text, n) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

// A FindFirstFile handle, closed with FindClose.
struct FindCloser {
  using pointer = HANDLE;
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

}  // namespace vh::win32
