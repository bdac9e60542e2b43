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

}  // namespace vh::test
