// Stands in for the game in the launch tests: records how it was started (see gamerecord.h) and
// quits at once.
#include <windows.h>

#include <string>

#include "gamerecord.h"
#include "tempfolder.h"

int main() {
  using namespace vh::test;
  char current[MAX_PATH + 1] = {};
  const DWORD length = GetCurrentDirectoryA(sizeof current, current);

  GameRecord record;
  record.processId = GetCurrentProcessId();
  record.commandLine = GetCommandLineA();
  record.currentFolder.assign(current, length);

  const std::string path = ProgramFolder() + "\\" + kGameRecordName;
  const std::string partial = path + ".partial";
  if (!WriteBytes(partial, FormatGameRecord(record))) return 1;
  return MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
