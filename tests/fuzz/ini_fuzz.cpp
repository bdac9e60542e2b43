// The settings-file reader and writer, fed any file. The input is the file's text, then, after
// the first 0x00, the value to write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini.h"
#include "settings/settingsfile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// What reading gives back for a written value: no line breaks, no blanks around it, cut short.
std::string AsRead(std::string_view value) {
  std::string v;
  for (char c : value) {
    if (c != '\r' && c != '\n') v.push_back(c);
  }
  std::size_t b = 0, e = v.size();
  while (b < e && IsBlank(v[b])) ++b;
  while (e > b && IsBlank(v[e - 1])) --e;
  return v.substr(b, e - b).substr(0, vh::ini::kMaxValueLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  const std::string_view value =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  constexpr auto& kMain = vh::kSettingsKeys.main;

  const std::string nick = vh::ini::GetValue(text, kMain.name, kMain.nick);
  const std::string pasta = vh::ini::GetValue(text, kMain.name, kMain.pasta);
  Check(nick.size() <= vh::ini::kMaxValueLength && pasta.size() <= vh::ini::kMaxValueLength);

  // Writing one key gives it back as read, and leaves the other as it was.
  const std::string written = vh::ini::SetValue(text, kMain.name, kMain.nick, value);
  Check(vh::ini::GetValue(written, kMain.name, kMain.nick) == AsRead(value));
  Check(vh::ini::GetValue(written, kMain.name, kMain.pasta) == pasta);
  // Writing the same again changes nothing more.
  Check(vh::ini::SetValue(written, kMain.name, kMain.nick, value) == written);
  return 0;
}
