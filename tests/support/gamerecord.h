// The stand-in for the game (fake_game.cpp, built as duke3d_w32.exe) writes down how it was
// started, so that a test can check the command line and the working folder that it was given.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vh::test {

// Written beside the stand-in's own executable, never in its current folder: the current folder
// is one of the things under test.
inline constexpr char kGameRecordName[] = "duke3d_w32.record";

struct GameRecord {
  std::string programFolder;  // where the started copy of the stand-in lives (not recorded)
  DWORD processId = 0;
  std::string commandLine;  // GetCommandLineA(), byte for byte
  std::string currentFolder;
};

// One line each: process id, command line, current folder.
std::string FormatGameRecord(const GameRecord& record);
std::optional<GameRecord> ParseGameRecord(const std::string& text);

// Waits up to `milliseconds` for a record in any of `folders` (where copies of the stand-in
// live); the stand-in is then ended by its process id (it quits by itself at once: this makes
// sure that it is gone).
std::optional<GameRecord> AwaitGameRecord(const std::vector<std::string>& folders,
                                          int milliseconds);

// The folder of the running test program, where the build puts the stand-in too.
std::string ProgramFolder();

// What a stand-in does first: writes how this process was started beside its executable, in one
// step, so that a test never reads half a record.
bool RecordThisStart();

}  // namespace vh::test
