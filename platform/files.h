// Where the program may keep its files, and how it replaces one without ever leaving it half
// written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Puts `bytes` into `file` through a temporary file beside it that is renamed over the old one:
// a crash or a full disk leaves either the old content or the new, never a truncated file. A
// file that exists but may not be written stays as it is. Returns the system's reason on failure.
std::optional<std::string> ReplaceFileContents(const std::filesystem::path& file,
                                               std::string_view bytes);

// Whether this user may create files in `folder`.
bool IsWritableFolder(const std::filesystem::path& folder);

// This program's folder among the user's configuration folders, on systems where programs
// installed for everyone keep per-user files apart; nullopt elsewhere.
std::optional<std::filesystem::path> UserConfigFolder();

}  // namespace vh
