// The game folder's files as the map exchange reads and writes them: every name in the folder,
// a whole file read with a bound, a new file made, a file renamed, one removed. `name` is a single
// file name (Windows-1252) that the caller has checked is plain (lobby/mapshare.h): nothing here
// reaches outside `folder`. One source per system: mapfiles_posix.cpp, mapfiles_win.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// Every entry's name in `folder` (files and folders alike, hidden ones too), nullopt when the
// folder cannot be listed.
std::optional<std::vector<std::string>> FolderNames(std::string_view folder);

struct FileRead {
  std::optional<std::string> bytes;  // nullopt: not read (see `error`)
  std::string error;                 // the system's reason, or that it is larger than the bound
};
// The whole regular file, when it holds at most `maxBytes`.
FileRead ReadWholeFile(std::string_view folder, std::string_view name, std::size_t maxBytes);

// Makes `name`, which must not exist yet, with `bytes` in it, flushed. The system's reason on
// failure; a half-made file is removed again.
std::optional<std::string> CreateNewFile(std::string_view folder, std::string_view name,
                                         std::string_view bytes);
// Renames `from` to `to` in the folder; refused when another file is named `to` (a name
// differing only in case from `from` is the same file on Windows, and is a rename of case).
std::optional<std::string> RenameInFolder(std::string_view folder, std::string_view from,
                                          std::string_view to);
std::optional<std::string> RemoveFromFolder(std::string_view folder, std::string_view name);

}  // namespace vh
