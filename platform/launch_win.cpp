// Windows: the folder, the command line and the start, with the system's ANSI calls (the text is
// Windows-1252 already).
#include <windows.h>

#include "base/game.h"
#include "platform/launch.h"

namespace vh {
namespace {

// The system's own text for an error code, in the system's ANSI code page, on one line.
std::string SystemErrorText(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return "erro " + std::to_string(code) + (out.empty() ? "" : ": " + out);
}

}  // namespace

std::string GameExecutablePath(std::string_view folder) {
  return std::string(folder) + "\\" + std::string(kGameExecutable);
}

std::optional<std::string> EnterFolder(std::string_view folder) {
  if (SetCurrentDirectoryA(std::string(folder).c_str()) != 0) return std::nullopt;
  return SystemErrorText(GetLastError());
}

std::optional<std::string> StartGame(std::string_view exePath, std::string_view arguments) {
  // Quoted, so that a folder with blanks ("C:\Program Files\...") is one path, not a program
  // "C:\Program" with arguments.
  // Appended piece by piece: "\"" + std::string(...) trips a false -Wrestrict in mingw's GCC 12.
  std::string commandLine = "\"";
  commandLine.append(exePath).append("\" ").append(arguments);
  // Above 31 is success; below, WinExec's codes are the system's error codes (2: no such file,
  // 3: no such path, 11: not a Windows program), or 0 for no memory.
  const UINT code = WinExec(commandLine.c_str(), SW_SHOW);
  if (code > 31) return std::nullopt;
  return SystemErrorText(code == 0 ? ERROR_NOT_ENOUGH_MEMORY : code);
}

}  // namespace vh
