// The map files of a folder, as the system lists them. One source per system:
// maplisting_win.cpp, maplisting_posix.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// The names (Windows-1252, no folder) of the plain map files in `folder`, in listing order;
// nullopt when `folder` is empty or names no existing folder. A listing that cannot be opened is
// an empty list.
std::optional<std::vector<std::string>> ListMapFiles(std::string_view folder);

}  // namespace vh
