// Windows: the folder, the command line and the start, with the system's ANSI calls (the text is
// Windows-1252 already).
#include <windows.h>

#include "base/filenames.h"
#include "platform/launch.h"

namespace vh {

std::string GameExecutablePath(std::string_view folder) {
  return std::string(folder) + "\\" + std::string(kGameExecutable);
}

bool EnterFolder(std::string_view folder) {
  return SetCurrentDirectoryA(std::string(folder).c_str()) != 0;
}

bool StartGame(std::string_view exePath, std::string_view arguments) {
  // Quoted, so that a folder with blanks ("C:\Program Files\...") is one path, not a program
  // "C:\Program" with arguments.
  // Appended piece by piece: "\"" + std::string(...) trips a false -Wrestrict in mingw's GCC 12.
  std::string commandLine = "\"";
  commandLine.append(exePath).append("\" ").append(arguments);
  return WinExec(commandLine.c_str(), SW_SHOW) > 31;
}

}  // namespace vh
