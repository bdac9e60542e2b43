#include "settings/checks.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace vh {

bool IsValidIP(std::string_view text) {
  int stops = 0;
  for (char c : TrimControl(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
    if (c == '.') ++stops;
  }
  return stops == 3;
}

bool IsExistingFile(std::string_view path) {
  // Through UTF-8, so the name means the same on every system whatever its code page.
  const std::string utf8 = Utf8FromCp1252(path);
  std::error_code error;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), error);
}

}  // namespace vh
