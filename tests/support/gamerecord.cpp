#include "support/gamerecord.h"

#include <sstream>

#include "support/handles.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

void EndProcess(DWORD processId) {
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
  if (!process) return;  // already gone
  if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    // TerminateProcess only begins the ending, so a second wait is needed before the process can
    // be taken as gone.
    WaitForSingleObject(process.get(), 10000);
  }
}

}  // namespace

std::string FormatGameRecord(const GameRecord& record) {
  return std::to_string(record.processId) + "\n" + record.commandLine + "\n" +
         record.currentFolder + "\n";
}

// Gives nullopt when fewer than three lines can be read. programFolder stays empty for the caller
// to fill in.
std::optional<GameRecord> ParseGameRecord(const std::string& text) {
  std::istringstream in(text);
  GameRecord record;
  std::string id;
  if (!std::getline(in, id) || !std::getline(in, record.commandLine) ||
      !std::getline(in, record.currentFolder)) {
    return std::nullopt;
  }
  record.processId = static_cast<DWORD>(std::stoul(id));
  return record;
}

// Any record already in a folder is accepted, including one from an earlier start. A file that
// does not parse ends the wait at once with nullopt. The deadline is checked after a full pass, so
// 0 milliseconds still looks once in each folder.
std::optional<GameRecord> AwaitGameRecord(const std::vector<std::string>& folders,
                                          int milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    for (const std::string& folder : folders) {
      const std::string path = folder + "\\" + kGameRecordName;
      // The stand-in renames a finished record into place, so a record that exists is whole.
      if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      auto record = ParseGameRecord(ReadBytes(path));
      if (record) {
        record->programFolder = folder;
        EndProcess(record->processId);
      }
      return record;
    }
    if (GetTickCount64() >= deadline) return std::nullopt;
    Sleep(20);
  }
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // Cuts before the last backslash, so callers add their own separator.
  return folder.substr(0, folder.find_last_of('\\'));
}

bool RecordThisStart() {
  char current[MAX_PATH + 1] = {};
  const DWORD length = GetCurrentDirectoryA(sizeof current, current);
  GameRecord record;
  record.processId = GetCurrentProcessId();
  record.commandLine = GetCommandLineA();
  record.currentFolder.assign(current, length);
  const std::string path = ProgramFolder() + "\\" + kGameRecordName;
  const std::string partial = path + ".partial";
  // The move happens only after a successful write, and replaces an older record.
  return WriteBytes(partial, FormatGameRecord(record)) &&
         MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace vh::test
