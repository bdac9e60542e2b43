// Starting the game from its folder, as the launch does: the folder becomes the current
// directory, the network file lands in it, and the executable is started by its full path, which
// holds blanks, with the arguments behind it.
#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/game.h"
#include "base/text.h"
#include "game/arguments.h"
#include "game/netconfig.h"
#include "platform/launch.h"
#include "support/gamerecord.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

constexpr int kBound = 20000;  // ms; a safety net, never a measure

// The launch leaves the game folder current; the test puts its own folder back, or the
// temporary folder could not be removed.
class CurrentFolderRestorer {
 public:
  CurrentFolderRestorer() {
    char folder[MAX_PATH + 1] = {};
    saved_.assign(folder, GetCurrentDirectoryA(sizeof folder, folder));
  }
  CurrentFolderRestorer(const CurrentFolderRestorer&) = delete;
  CurrentFolderRestorer& operator=(const CurrentFolderRestorer&) = delete;
  ~CurrentFolderRestorer() { SetCurrentDirectoryA(saved_.c_str()); }

 private:
  std::string saved_;
};

std::string CurrentFolder() {
  char folder[MAX_PATH + 1] = {};
  return std::string(folder, GetCurrentDirectoryA(sizeof folder, folder));
}

// The arguments that the started program sees, split by the rules of Windows itself.
std::vector<std::string> ArgumentsOf(const std::string& commandLine) {
  std::wstring wide(commandLine.size(), L'\0');
  wide.resize(MultiByteToWideChar(1252, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                                  wide.data(), static_cast<int>(wide.size())));
  struct LocalFreer {
    void operator()(LPWSTR* p) const { LocalFree(p); }
  };
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> argv(CommandLineToArgvW(wide.c_str(), &count));
  std::vector<std::string> arguments;
  for (int i = 0; argv && i < count; ++i) {
    const int size = WideCharToMultiByte(1252, 0, argv.get()[i], -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(1252, 0, argv.get()[i], -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(size - 1);
    arguments.push_back(narrow);
  }
  return arguments;
}

std::string StandInPath() {
  return ProgramFolder() + "\\" + std::string(kGameExecutable);
}

struct LaunchCase {
  const char* what;
  std::string subfolder;  // under a temporary folder whose own name holds a blank
  std::string nick;
  bool monsters;
  std::string map;
  std::vector<std::string> expectedArguments;  // after the executable's path
};
// Failures name the case rather than dumping its bytes.
void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << c.what;
}

class Launch : public testing::TestWithParam<LaunchCase> {};

// Copies of the stand-in where Windows would look first if the path were not quoted: it tries
// every text up to a blank, with ".exe" added, before the whole path ("...\\Duke.exe", then
// "...\\Duke Nukem.exe", then "...\\Duke Nukem 3D\\duke3d_w32.exe"). Wine even quotes such a path
// itself once found, so only these decoys tell a quoted path from an unquoted one there.
void PlaceDecoys(const std::string& parent, const std::string& subfolder) {
  for (std::size_t blank = subfolder.find(' '); blank != std::string::npos;
       blank = subfolder.find(' ', blank + 1)) {
    const std::string decoy = parent + "\\" + subfolder.substr(0, blank) + ".exe";
    ASSERT_TRUE(CopyFileA(StandInPath().c_str(), decoy.c_str(), FALSE)) << decoy;
  }
}

TEST_P(Launch, TheGameStartsInItsFolderWithItsPathQuotedAndTheArgumentsAsComposed) {
  const LaunchCase& c = GetParam();
  TempFolder temp;
  const std::string folder = temp / c.subfolder;
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  const std::string exe = GameExecutablePath(folder);
  ASSERT_TRUE(CopyFileA(StandInPath().c_str(), exe.c_str(), TRUE));
  ASSERT_NO_FATAL_FAILURE(PlaceDecoys(temp.path(), c.subfolder));

  CurrentFolderRestorer restorer;
  ASSERT_EQ(EnterFolder(folder), std::nullopt);
  EXPECT_EQ(CurrentFolder(), folder);
  ASSERT_EQ(WriteNetConfigFile(std::string(kNetConfigFile), {"192.0.2.10", "192.0.2.11"}),
            std::nullopt);
  const std::string arguments = GameArguments(c.nick, c.monsters, c.map);
  ASSERT_EQ(StartGame(exe, arguments), std::nullopt);

  const auto record = AwaitGameRecord({folder, temp.path()}, kBound);
  ASSERT_TRUE(record.has_value()) << "nothing started from " << exe;
  ASSERT_EQ(record->programFolder, folder) << "a decoy started: the path was cut at a blank";
  EXPECT_EQ(record->currentFolder, folder);
  std::vector<std::string> expected = {exe};
  expected.insert(expected.end(), c.expectedArguments.begin(), c.expectedArguments.end());
  EXPECT_EQ(ArgumentsOf(record->commandLine), expected) << record->commandLine;
  // The arguments reach the game byte for byte, behind the path and one blank.
  const std::string tail = " " + arguments;
  ASSERT_GE(record->commandLine.size(), tail.size());
  EXPECT_EQ(record->commandLine.substr(record->commandLine.size() - tail.size()), tail);

  EXPECT_EQ(ReadBytes(folder + "\\holvanenet.txt"),
            "interface 192.0.2.10:8500\r\nmode peer\r\nallow 192.0.2.11:8500\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Launch,
    testing::Values(LaunchCase{"PlainFolder",
                               "Duke3D",
                               "Ana",
                               false,
                               "E1L2.MAP",
                               {"/c1", "/i1", "-name", "Ana", "/m", "-map", "E1L2.MAP", "-net",
                                "holvanenet.txt"}},
                    LaunchCase{"BlanksInTheFolder",
                               "Duke Nukem 3D",
                               "Ana",
                               true,
                               "(none)",
                               {"/c1", "/i1", "-name", "Ana", "-net", "holvanenet.txt"}},
                    LaunchCase{"TwoBlanksInARow",
                               "Jogos  Antigos",
                               "Bob",
                               false,
                               "(none)",
                               {"/c1", "/i1", "-name", "Bob", "/m", "-net", "holvanenet.txt"}},
                    LaunchCase{"EightBitFolderAndNick",
                               W("Ação e Cia € 1"),
                               W("João"),
                               true,
                               W("ÁREA.MAP"),
                               {"/c1", "/i1", "-name", W("João"), "-map", W("ÁREA.MAP"), "-net",
                                "holvanenet.txt"}},
                    // Nothing in the arguments is quoted: a blank in the nickname splits it.
                    LaunchCase{"BlankInTheNickname",
                               "Duke Nukem 3D",
                               "Ana Maria",
                               true,
                               "(none)",
                               {"/c1", "/i1", "-name", "Ana", "Maria", "-net", "holvanenet.txt"}}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return info.param.what; });

TEST(Launch, AMissingFolderOrExecutableIsReportedWithTheSystemsReason) {
  TempFolder temp;
  CurrentFolderRestorer restorer;
  const auto entered = EnterFolder(temp / "missing");
  ASSERT_TRUE(entered.has_value());
  EXPECT_NE(entered->find("erro "), std::string::npos) << *entered;
  EXPECT_NE(CurrentFolder(), temp / "missing");
  for (const std::string& exe :
       {GameExecutablePath(temp / "missing"), GameExecutablePath(temp.path())}) {
    const auto started = StartGame(exe, "/c1 /i1 -name Ana");
    ASSERT_TRUE(started.has_value()) << exe;
    EXPECT_NE(started->find("erro "), std::string::npos) << *started;
  }
}

}  // namespace
}  // namespace vh::test
