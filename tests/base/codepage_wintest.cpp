// The program keeps every text as Windows-1252 bytes and hands them to the "A" functions of
// Windows as they are. That holds only where the ANSI code page is 1252, so check that this is
// what the tests run under, and that an 8-bit name survives the trip through the file system.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/handles.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

TEST(CodePage, TheAnsiCodePageIsWindows1252) {
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePage, AnEightBitFileNameIsListedWithTheSameBytes) {
  TempFolder folder;
  const std::string name = W("Ação São Paulo €.MAP");  // 0xE7 0xE3 0xC3 0x80 among them
  ASSERT_TRUE(WriteBytes(folder / name, "x"));

  WIN32_FIND_DATAA entry;
  UniqueFind find(FindFirstFileA((folder / "*.MAP").c_str(), &entry));
  ASSERT_NE(find.get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(entry.cFileName), name);
  EXPECT_EQ(Utf8FromCp1252(entry.cFileName), "Ação São Paulo €.MAP");
}

}  // namespace
}  // namespace vh::test
