/*
 * Reads a typed join address and tests paths for files, keeping no state between calls. A colon
 * anywhere in the text selects the strict reader; without one, only the loose check runs. Bad
 * input gives nullopt or false.
 */
#include "settings/checks.h"

#include <filesystem>
#include <system_error>

#include "base/ipv4.h"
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

std::optional<JoinTarget> ParseAddressAndPort(std::string_view text) {
  const std::string_view trimmed = TrimControl(text);
  const std::size_t colon = trimmed.find(':');
  // Without a colon the length is npos, so this takes the whole text.
  const std::string_view address = trimmed.substr(0, colon);
  if (!ParsePlainIPv4(address)) return std::nullopt;
  if (colon == std::string_view::npos) return JoinTarget{std::string(address), std::nullopt};
  const std::string_view port = trimmed.substr(colon + 1);
  // At most five digits, the first not 0: 65535 is the largest such port.
  if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
  unsigned value = 0;
  // A second colon fails here as a non-digit. Five digits reach at most 99999, so the sum cannot
  // overflow before the range test: "70000" becomes 70000 and is refused below.
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return JoinTarget{std::string(address), static_cast<std::uint16_t>(value)};
}

std::optional<JoinTarget> ParseJoinTarget(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (!IsValidIP(text)) return std::nullopt;
    // Blanks the check trimmed are still in this copy.
    return JoinTarget{std::string(text), std::nullopt};
  }
  return ParseAddressAndPort(text);
}

bool IsExistingFile(std::string_view path) {
  // Through UTF-8, so the name means the same on every system whatever its code page.
  const std::string utf8 = Utf8FromCp1252(path);
  // With an error code, a failed lookup returns false instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), error);
}

}  // namespace vh
