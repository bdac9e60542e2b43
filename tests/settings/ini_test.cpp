/*
 * Checks reading and changing INI text in memory, then the same work on real files. Table cases
 * pin how GetValue finds a value and which bytes SetValue leaves behind, and a run of random
 * writes joins the two by reading back what was written. The IniFile fixture gives its tests a
 * fresh temporary folder, where the file functions must create, update or refuse a file without
 * leaving others beside it. Results are compared byte for byte, line ends included.
 */
#include "settings/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vh::ini {
namespace {

namespace fs = std::filesystem;

TEST(IniGetValue, ReadsTheWayTheProfileFunctionsDo) {
  // Longer than kMaxValueLength, so the last case shows a read cut off at that length rather than
  // failing or returning the whole value.
  const std::string longValue(3000, 'x');
  struct Case {
    const char* what;
    std::string text, section, key, expected;
  } cases[] = {
      {"no section", "[Outra]\r\nNick=Ana\r\n", "Principal", "Nick", ""},
      {"no key", "[Principal]\r\nPasta=C:\\Duke\r\n", "Principal", "Nick", ""},
      {"empty text", "", "Principal", "Nick", ""},
      {"names ignore case", "[PRINCIPAL]\r\nnick=Ana\r\n", "Principal", "Nick", "Ana"},
      {"value keeps its case", "[Principal]\r\nNick=AnA\r\n", "principal", "NICK", "AnA"},
      {"blanks around", "[Principal]\r\n  Nick \t=  Ana Paula \t \r\n", "Principal", "Nick",
       "Ana Paula"},
      {"LF lines", "[Principal]\nNick=Ana\nPasta=/jogos/duke\n", "Principal", "Pasta",
       "/jogos/duke"},
      {"last line unterminated", "[Principal]\r\nNick=Ana", "Principal", "Nick", "Ana"},
      {"equals sign in the value", "[Principal]\r\nPasta=a=b\r\n", "Principal", "Pasta", "a=b"},
      {"empty value", "[Principal]\r\nNick=\r\n", "Principal", "Nick", ""},
      {"the first key wins", "[Principal]\r\nNick=A\r\nNick=B\r\n", "Principal", "Nick", "A"},
      {"the first section wins", "[Principal]\r\nNick=A\r\n[Principal]\r\nNick=B\r\n", "Principal",
       "Nick", "A"},
      {"only its own section", "[Principal]\r\nPasta=p\r\n[Outra]\r\nNick=x\r\n", "Principal",
       "Nick", ""},
      {"keys before any section", "Nick=x\r\n[Principal]\r\n", "Principal", "Nick", ""},
      {"a line without equals sign", "[Principal]\r\nNick\r\n", "Principal", "Nick", ""},
      {"Windows-1252 bytes", "[Principal]\r\nNick=Jos\xE9\xFF\x80\r\n", "Principal", "Nick",
       "Jos\xE9\xFF\x80"},
      {"2,047 characters at most", "[Principal]\r\nNick=" + longValue + "\r\n", "Principal", "Nick",
       std::string(kMaxValueLength, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetValue(c.text, c.section, c.key), c.expected) << c.what;
  }
}

// A changed line is written anew as key=value with CRLF, even in a file of LF lines, while its
// neighbours keep their own line ends. The key keeps the file's spelling but loses the blanks
// around it: "  NICK  =  velho  " becomes "NICK=novo". A new key goes after the section's last
// line that is not blank. CR and LF are dropped from a value, so it cannot start a second line.
TEST(IniSetValue, ChangesOneLineAndKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    std::string text, section, key, value, expected;
  } cases[] = {
      {"a new text", "", "Principal", "Nick", "Ana", "[Principal]\r\nNick=Ana\r\n"},
      {"replaced in place", "; comentário\n[Principal]\nNick=velho\nPasta=x\n[Senha]\nHash=h\n",
       "Principal", "Nick", "novo",
       "; comentário\n[Principal]\nNick=novo\r\nPasta=x\n[Senha]\nHash=h\n"},
      {"the file's spelling of the key", "[principal]\r\n  NICK  =  velho  \r\n", "Principal",
       "Nick", "novo", "[principal]\r\nNICK=novo\r\n"},
      {"added after the section's last line", "[Principal]\r\nNick=a\r\n\r\n[Outra]\r\nX=1\r\n",
       "Principal", "Pasta", "p", "[Principal]\r\nNick=a\r\nPasta=p\r\n\r\n[Outra]\r\nX=1\r\n"},
      {"added under a bare header", "[Principal]", "Principal", "Nick", "a",
       "[Principal]\r\nNick=a\r\n"},
      {"section appended", "[Outra]\nX=1", "Principal", "Nick", "a",
       "[Outra]\nX=1\r\n[Principal]\r\nNick=a\r\n"},
      {"unterminated last line replaced", "[Principal]\r\nNick=velho", "Principal", "Nick", "novo",
       "[Principal]\r\nNick=novo\r\n"},
      {"empty value", "[Principal]\r\nNick=Ana\r\n", "Principal", "Nick", "",
       "[Principal]\r\nNick=\r\n"},
      {"no lines smuggled in", "", "Principal", "Nick", "a\r\nPasta=b",
       "[Principal]\r\nNick=aPasta=b\r\n"},
      {"Windows-1252 bytes", "[X]\r\nA=\xE9\xFF\r\n", "Principal", "Nick", "\xE7\x80",
       "[X]\r\nA=\xE9\xFF\r\n[Principal]\r\nNick=\xE7\x80\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetValue(c.text, c.section, c.key, c.value), c.expected) << c.what;
  }
}

TEST(IniSetValue, ANewFileHoldsNickBeforePasta) {
  // The changes apply in list order: the first makes the section, the second finds it there and
  // adds its key below Nick.
  EXPECT_EQ(SetValues("", {{"Principal", "Nick", "Ana"}, {"Principal", "Pasta", "C:\\Duke3D"}}),
            "[Principal]\r\nNick=Ana\r\nPasta=C:\\Duke3D\r\n");
}

TEST(IniSetValue, WhatIsWrittenReadsBack) {
  // The fixed seed makes a failure come back with the same values.
  std::mt19937 random(7);
  std::string text = "; notas\n[Outra]\nX=1\n";
  for (int i = 0; i < 200; ++i) {
    // The spellings vary between rounds yet must lead to one section; the write at i = 0 creates
    // it as [PRINCIPAL], and later rounds have to find it under either name.
    const std::string section = i % 3 ? "Principal" : "PRINCIPAL";
    const std::string key = i % 2 ? "Nick" : "pasta";
    std::string value;
    // Lengths run from 0 to 11 and bytes from 33 to 255, so empty values and "=" or ";" inside a
    // value are possible too.
    for (int n = random() % 12; n > 0; --n) {
      // No blanks at the ends (they are dropped when read) and no line breaks.
      char c = static_cast<char>(random() % 223 + 33);
      value.push_back(c);
    }
    // Each round works on the text the last one left, so damage done by an early write is carried
    // along and can still show later.
    text = SetValue(text, section, key, value);
    EXPECT_EQ(GetValue(text, "principal", key), value);
    EXPECT_EQ(GetValue(text, "Outra", "X"), "1");
  }
  // The foreign comment and section must still start at offset 0 with their LF line ends.
  EXPECT_EQ(text.find("; notas\n[Outra]\nX=1\n"), 0u);
}

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps separate runs apart, the test's name keeps the tests of one run
    // apart.
    folder_ = fs::temp_directory_path() /
              ("vh-ini-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Lists the folder itself, not its subfolders. The iterator's order is unspecified, which does
  // not matter while the tests expect one entry at most.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  fs::path folder_;
};

TEST_F(IniFile, MissingFileReadsEmptyAndIsCreatedByAWrite) {
  const fs::path file = folder_ / "ruzazezu.ini";
  EXPECT_EQ(ReadFileValue(file, "Principal", "Nick"), "");
  EXPECT_FALSE(ReadFile(file));
  EXPECT_EQ(WriteFileValue(file, "Principal", "Nick", "Ana"), std::nullopt);
  // This write has to start from what the first one left, or Nick would be lost.
  EXPECT_EQ(WriteFileValue(file, "Principal", "Pasta", "/duke"), std::nullopt);
  EXPECT_EQ(ReadFile(file), "[Principal]\r\nNick=Ana\r\nPasta=/duke\r\n");
  EXPECT_EQ(ReadFileValue(file, "principal", "PASTA"), "/duke");
  EXPECT_EQ(Names(), std::vector<std::string>{"ruzazezu.ini"});  // no temporary file left
}

TEST_F(IniFile, AFolderOfThatNameIsNoFileAndIsNotReplaced) {
  const fs::path file = folder_ / "ruzazezu.ini";
  fs::create_directory(file);
  EXPECT_FALSE(ReadFile(file));
  const auto error = WriteFileValue(file, "Principal", "Nick", "Ana");
  // Ends the test if the write succeeded, because the next line reads through the optional.
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(Names(), std::vector<std::string>{"ruzazezu.ini"});
}

// A write creates a missing file but not its missing parent folder.
TEST_F(IniFile, AMissingFolderIsReportedAndNothingIsMade) {
  const auto error = WriteFileValue(folder_ / "nada" / "ruzazezu.ini", "Principal", "Nick", "A");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace vh::ini
