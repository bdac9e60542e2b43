// Ownership of the kernel handles that the Windows tests open.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace vh::test {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A folder listing of FindFirstFileA, which FindClose ends (CloseHandle would not).
struct FindCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};
using UniqueFind = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

}  // namespace vh::test
