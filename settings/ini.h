// INI text, read and written by section and key, as Windows' profile functions do it: names are
// found without regard to the case of A-Z, blanks around a value are ignored, and a change
// touches one line and keeps every other byte of the file. Text is Windows-1252 bytes throughout.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::ini {

// A value is read up to this many characters; the rest of the line is dropped.
inline constexpr std::size_t kMaxValueLength = 2047;

// The value of `key` in `section` of the INI text; empty when either is missing. The first
// section and the first key of that name win.
std::string GetValue(std::string_view text, std::string_view section, std::string_view key);

// The INI text with `key` in `section` set to `value`: the key's line is replaced where it is;
// a missing key is added after the last non-blank line of its section; a missing section is
// added at the end. The lines written end in CRLF. Line breaks in `value` are left out, since
// they would start lines of their own.
std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value);

struct Change {
  std::string section;
  std::string key;
  std::string value;
};
// Every change applied in order.
std::string SetValues(std::string_view text, const std::vector<Change>& changes);

// The bytes of a file; nullopt when it does not exist as a file, or when it cannot be read, with
// the reason in `error` (if given) in that case.
std::optional<std::string> ReadFile(const std::filesystem::path& file,
                                    std::string* error = nullptr);

// Both file functions mirror GetPrivateProfileString and WritePrivateProfileString.
std::string ReadFileValue(const std::filesystem::path& file, std::string_view section,
                          std::string_view key);
// Creates the file when it is missing and replaces it as a whole otherwise, never leaving it half
// written. Returns the reason when it cannot be written.
std::optional<std::string> WriteFileValue(const std::filesystem::path& file,
                                          std::string_view section, std::string_view key,
                                          std::string_view value);

}  // namespace vh::ini
