#include <windows.h>

#include <memory>

#include "platform/maplisting.h"
#include "platform/win32.h"

namespace vh {

using win32::FindHandle;

std::optional<std::vector<std::string>> ListMapFiles(std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  const std::string dir(folder);
  const DWORD attributes = GetFileAttributesA(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  const FindHandle listing(FindFirstFileA((dir + "\\*.MAP").c_str(), &data));
  if (listing.get() == INVALID_HANDLE_VALUE) return names;
  do {
    // A plain map file carries the archive attribute and nothing else: read-only, hidden, system,
    // compressed, not-indexed and the like are left out, and so are folders.
    if (data.dwFileAttributes == FILE_ATTRIBUTE_ARCHIVE) names.emplace_back(data.cFileName);
  } while (FindNextFileA(listing.get(), &data));
  return names;
}

}  // namespace vh
