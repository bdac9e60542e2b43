/*
 * Checks where the settings are kept, how a user's copy comes into being, and which characters a
 * nickname loses. ChooseSettingsLocation yields a file and an optional seed; SettingsFile loads
 * from the file or, while that does not exist, from the seed, and stores to the file alone. The
 * tests use temporary folders and, outside Windows, environment variables that are put back
 * afterwards.
 */
#include "settings/settingsfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/files.h"
#include "settings/nickname.h"

namespace vh {
namespace {

namespace fs = std::filesystem;

// A seed is set in one case: the program's folder is closed and a user folder is known. With
// neither to write to, the choice falls back to the file beside the program.
TEST(SettingsLocation, BesideTheProgramUnlessItsFolderIsClosed) {
  const fs::path program = "/opt/vh";
  const fs::path user = "/home/ana/.config/vesk-holvane";
  struct Case {
    bool writable;
    std::optional<fs::path> userFolder;
    fs::path file, seed;
  } cases[] = {
      {true, user, program / "ruzazezu.ini", {}},
      {true, std::nullopt, program / "ruzazezu.ini", {}},
      {false, user, user / "ruzazezu.ini", program / "ruzazezu.ini"},
      {false, std::nullopt, program / "ruzazezu.ini", {}},
  };
  for (const auto& c : cases) {
    const SettingsLocation where = ChooseSettingsLocation(program, c.writable, c.userFolder);
    EXPECT_EQ(where.file, c.file);
    EXPECT_EQ(where.seed, c.seed);
  }
}

// Reads the raw bytes without going through SettingsFile, so a fault there cannot hide itself. A
// file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsFile, TheUsersCopyStartsFromTheFileBesideTheProgram) {
  const fs::path root =
      fs::temp_directory_path() / ("vh-settings-" + std::to_string(std::random_device{}()));
  const fs::path program = root / "program";
  const fs::path user = root / "config" / "vesk-holvane";
  // The user's folder is left unmade, so the first Store has to create it, parents included.
  fs::create_directories(program);
  const std::string shipped = "[Senha]\r\nHash=h\r\n[Principal]\r\nPasta=/duke\r\n";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before Load
  // runs.
  std::ofstream(program / "ruzazezu.ini", std::ios::binary) << shipped;

  const SettingsFile file(ChooseSettingsLocation(program, false, user));
  // No user copy exists yet, so this text comes from the seed.
  EXPECT_EQ(file.Load(), shipped);
  EXPECT_EQ(file.Store({{"Principal", "Nick", "Ana"}}), std::nullopt);
  EXPECT_EQ(Slurp(user / "ruzazezu.ini"),
            "[Senha]\r\nHash=h\r\n[Principal]\r\nPasta=/duke\r\nNick=Ana\r\n");
  // The seed is only read; the stored change must not reach it.
  EXPECT_EQ(Slurp(program / "ruzazezu.ini"), shipped);
  EXPECT_EQ(file.Store({{"Principal", "Nick", "Bia"}}), std::nullopt);
  EXPECT_EQ(file.Load(), "[Senha]\r\nHash=h\r\n[Principal]\r\nPasta=/duke\r\nNick=Bia\r\n");
  fs::remove_all(root);
}

TEST(SettingsFile, NoFileAnywhereLoadsNothing) {
  // The root is never created, so both file and seed are missing. Load then answers nullopt, which
  // differs from an empty file's text.
  const fs::path root =
      fs::temp_directory_path() / ("vh-settings-" + std::to_string(std::random_device{}()));
  const SettingsFile file(ChooseSettingsLocation(root / "program", false, root / "user"));
  EXPECT_EQ(file.Load(), std::nullopt);
}

#ifndef _WIN32
TEST(UserConfigFolder, FollowsXdgConfigHomeThenHome) {
  // Copies the value, since the pointer from getenv may not outlive a later setenv. Unset and
  // empty stay distinct.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto xdg = saved("XDG_CONFIG_HOME");
  const auto home = saved("HOME");
  ::setenv("HOME", "/home/ana", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserConfigFolder(), fs::path("/cfg/vesk-holvane"));
  ::setenv("XDG_CONFIG_HOME", "relativo", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(UserConfigFolder(), fs::path("/home/ana/.config/vesk-holvane"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserConfigFolder(), fs::path("/home/ana/.config/vesk-holvane"));
  // A variable that was unset before is removed again rather than left empty, so later tests see
  // the environment as it was.
  for (auto [name, value] : {std::pair{"XDG_CONFIG_HOME", xdg}, std::pair{"HOME", home}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}
#endif

// The five are "-", ",", blank, ":" and the byte 0xFF. A tab is not among them and stays.
TEST(NickSeparators, OnlyTheFiveAreLeftOut) {
  struct Case {
    std::string typed, kept;
  } cases[] = {
      {"a-b,c d:e", "abcde"},
      {"----", ""},
      {"Jos\xE9\xFF", "Jos\xE9"},  // 0xFF is the frame terminator, \xE9 a letter
      {"[Ana]_.;=!", "[Ana]_.;=!"},
      {"\tAna\t", "\tAna\t"},  // nothing trimmed
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutNickSeparators(c.typed), c.kept) << c.typed;
}

}  // namespace
}  // namespace vh
