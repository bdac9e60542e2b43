#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/win32.h"

namespace vh {
namespace {

using win32::Reason;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Resets the handle even on failure, so a second call or the destructor does nothing.
  bool Close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<std::string> ReplaceFileContents(const std::filesystem::path& file,
                                               std::string_view bytes) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // A read-only file is refused here rather than by the rename below: Windows refuses to rename
  // over it, but Wine renames over it all the same.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    return Reason(ERROR_ACCESS_DENIED);
  }
  const std::wstring temp = file.wstring() + L".tmp";
  {
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return Reason(GetLastError());
    while (!bytes.empty()) {
      DWORD written = 0;
      // At most 1 MiB per call: 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848 when
      // each write is complete.
      const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
      if (!WriteFile(out.get(), bytes.data(), chunk, &written, nullptr)) {
        const DWORD error = GetLastError();
        out.Close();
        DeleteFileW(temp.c_str());
        return Reason(error);
      }
      bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(out.get()) || !out.Close()) {
      // Read before the clean-up calls, which may overwrite the last error. The file was opened
      // without sharing, so it must be closed before it can be deleted.
      const DWORD error = GetLastError();
      out.Close();
      DeleteFileW(temp.c_str());
      return Reason(error);
    }
  }
  // Fails on a read-only file, as the user meant it to.
  if (!MoveFileExW(temp.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    return Reason(error);
  }
  return std::nullopt;
}

bool IsWritableFolder(const std::filesystem::path&) {
  // The program's folder holds its settings on Windows, as it always has.
  return true;
}

std::optional<std::filesystem::path> UserConfigFolder() {
  return std::nullopt;
}

}  // namespace vh
