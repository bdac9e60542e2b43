/*
 * Reads a hidden line from the console as UTF-16 and converts it to UTF-8, or takes a plain line
 * when the input is redirected. The console's mode is changed only around the reading loop.
 */
#include <windows.h>

#include <iostream>

#include "platform/console.h"

namespace vh {
namespace {

std::string Utf8(const std::wstring& text) {
  // The conversion call fails for a length of zero, so empty text never reaches it.
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
  std::cerr << prompt << std::flush;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    // Not a console: a pipe or a file, read as it comes.
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  // Stays true when the loop stops without a line feed; characters read before that still count as
  // a line.
  bool ended = true;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(in, &c, 1, &read, nullptr) || read == 0) break;
    if (c == L'\n') {
      ended = false;
      break;
    }
    if (c != L'\r') line.push_back(c);
  }
  // Both outcomes below pass here, so the echo comes back either way.
  SetConsoleMode(in, mode);
  std::cerr << "\n";
  if (ended && line.empty()) return std::nullopt;
  return Utf8(line);
}

}  // namespace vh
