// Starting the game. One source per system: launch_win.cpp, launch_posix.cpp.
// Paths and arguments are Windows-1252 text; each source converts them to its system's form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vh {

// `folder` joined with the executable's file name by the system's separator.
std::string GameExecutablePath(std::string_view folder);

// Makes `folder` the process's current directory. The system's reason when it could not.
[[nodiscard]] std::optional<std::string> EnterFolder(std::string_view folder);

// Starts the executable with `arguments` (an unquoted command line: blanks separate the
// arguments), in the current directory, and returns without waiting for it. The reason when it
// could not be started. No shell ever reads the arguments.
[[nodiscard]] std::optional<std::string> StartGame(std::string_view exePath,
                                                   std::string_view arguments);

}  // namespace vh
