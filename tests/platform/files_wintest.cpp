// Replacing the settings file on Windows: the new bytes exactly, or the old file untouched and a
// reason, never a half-written file or a temporary one left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "platform/files.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

std::filesystem::path PathOf(const std::string& cp1252) {
  const std::string utf8 = Utf8FromCp1252(cp1252);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Bytes that a text-mode write would change: line ends of both kinds, a NUL, 0xFF.
const std::string kBytes = std::string("[Principal]\r\nNick=Ana\n\x1a\0\xFF", 25);

TEST(ReplaceFileContents, ANewFileGetsTheBytesExactly) {
  TempFolder folder;
  const std::string file = folder / W("configuração.ini");
  EXPECT_EQ(ReplaceFileContents(PathOf(file), kBytes), std::nullopt);
  EXPECT_EQ(ReadBytes(file), kBytes);
  EXPECT_FALSE(Exists(file + ".tmp"));
}

TEST(ReplaceFileContents, AnExistingFileIsReplacedWhole) {
  TempFolder folder;
  const std::string file = folder / "ruzazezu.ini";
  ASSERT_TRUE(WriteBytes(file, std::string(4096, 'x')));
  EXPECT_EQ(ReplaceFileContents(PathOf(file), "curto"), std::nullopt);
  EXPECT_EQ(ReadBytes(file), "curto");
  EXPECT_FALSE(Exists(file + ".tmp"));
}

TEST(ReplaceFileContents, WhatMayNotBeWrittenStaysAsItWas) {
  TempFolder folder;
  const std::string readOnly = folder / "somente leitura.ini";
  ASSERT_TRUE(WriteBytes(readOnly, "velho"));
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string aFolder = folder / "pasta.ini";
  ASSERT_TRUE(CreateDirectoryA(aFolder.c_str(), nullptr));
  const std::string noParent = folder / "nada\\ruzazezu.ini";

  for (const std::string& file : {readOnly, aFolder, noParent}) {
    const auto reason = ReplaceFileContents(PathOf(file), "novo");
    ASSERT_TRUE(reason.has_value()) << file;
    EXPECT_FALSE(reason->empty()) << file;
    EXPECT_FALSE(Exists(file + ".tmp")) << file;
  }
  EXPECT_EQ(ReadBytes(readOnly), "velho");
  EXPECT_NE(GetFileAttributesA(aFolder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(Exists(folder / "nada"));
}

}  // namespace
}  // namespace vh::test
