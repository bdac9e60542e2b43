/*
 * Does the map folder's file work through the ANSI Win32 calls, which receive the names' bytes
 * unconverted. PathOf builds each path, the owning handle types close what was opened on every
 * return, and a failed file operation hands back the text for GetLastError. Reading and creating
 * both go piece by piece, so no single call has to carry a whole file.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/mapfiles.h"
#include "platform/win32.h"

namespace vh {
namespace {

using win32::FindHandle;
using win32::Reason;

// Adds a backslash only where none ends the folder: "maps" and "a.map" give "maps\a.map". An empty
// folder leaves the bare name, which Windows resolves against the current directory.
std::string PathOf(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(name);
}

// CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so unique_ptr's own null test
// would still call the deleter for it.
struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::optional<std::vector<std::string>> FolderNames(std::string_view folder) {
  WIN32_FIND_DATAA data;
  const FindHandle listing(FindFirstFileA(PathOf(folder, "*").c_str(), &data));
  if (listing.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::string name(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(listing.get(), &data));
  return names;
}

FileRead ReadWholeFile(std::string_view folder, std::string_view name, std::size_t maxBytes) {
  // Sharing for reading only: the open fails while another program has the file open for writing,
  // and none can start writing until this handle is closed.
  const FileHandle file(CreateFileA(PathOf(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return {std::nullopt, Reason(GetLastError())};
  // Names such as "NUL" open a device rather than a file in the folder; the handle's type tells
  // them apart.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {std::nullopt, "not a plain file"};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return {std::nullopt, Reason(GetLastError())};
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) return {std::nullopt, "too large"};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return {std::nullopt, Reason(GetLastError())};
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > maxBytes) return {std::nullopt, "too large"};
  }
  return {std::move(bytes), {}};
}

std::optional<std::string> CreateNewFile(std::string_view folder, std::string_view name,
                                         std::string_view bytes) {
  const std::string path = PathOf(folder, name);
  // CREATE_NEW fails when the name exists, so the cleanup below can only delete a file made here.
  // Share mode 0 keeps other programs out until it is complete.
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Reason(GetLastError());
  DWORD error = 0;
  std::string_view rest = bytes;
  while (!rest.empty() && error == 0) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 MiB: 2.5 MiB takes
    // writes of 1, 1 and 0.5 MiB when each is taken whole.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
    if (!WriteFile(file.get(), rest.data(), chunk, &n, nullptr)) {
      error = GetLastError();
    } else {
      rest.remove_prefix(n);
    }
  }
  if (error == 0 && !FlushFileBuffers(file.get())) error = GetLastError();
  // The handle must be closed before DeleteFileA, which the share mode of 0 would otherwise make
  // fail. release() keeps the deleter from closing it again.
  if (!CloseHandle(file.release()) && error == 0) error = GetLastError();
  if (error == 0) return std::nullopt;
  DeleteFileA(path.c_str());
  return Reason(error);
}

std::optional<std::string> RenameInFolder(std::string_view folder, std::string_view from,
                                          std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING: another file of the new name is never replaced.
  if (!MoveFileExA(PathOf(folder, from).c_str(), PathOf(folder, to).c_str(), 0)) {
    return Reason(GetLastError());
  }
  return std::nullopt;
}

std::optional<std::string> RemoveFromFolder(std::string_view folder, std::string_view name) {
  if (!DeleteFileA(PathOf(folder, name).c_str())) return Reason(GetLastError());
  return std::nullopt;
}

}  // namespace vh
