// The map files of the game folder: only a file whose attribute word is the archive bit alone is
// a map, whatever its name looks like.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/maplisting.h"
#include "support/handles.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

using Names = std::vector<std::string>;

// Creates the file and gives it `attributes`; returns the attribute word that the file system
// kept, which under Wine can differ (it always reports the archive bit, for one).
DWORD MakeFile(const std::string& path, DWORD attributes) {
  if (!WriteBytes(path, "MAP")) return INVALID_FILE_ATTRIBUTES;
  SetFileAttributesA(path.c_str(), attributes);
  return GetFileAttributesA(path.c_str());
}

// The order in which the system lists the folder, as the reference for "listing order".
Names RawListing(const std::string& folder) {
  Names names;
  WIN32_FIND_DATAA entry;
  UniqueFind find(FindFirstFileA((folder + "\\*").c_str(), &entry));
  if (find.get() == INVALID_HANDLE_VALUE) return names;
  do names.emplace_back(entry.cFileName);
  while (FindNextFileA(find.get(), &entry));
  return names;
}

Names InListingOrder(const std::string& folder, const Names& wanted) {
  Names ordered;
  for (const auto& name : RawListing(folder)) {
    for (const auto& w : wanted) {
      if (w == name) ordered.push_back(name);
    }
  }
  return ordered;
}

struct AttributeCase {
  const char* what;
  DWORD attributes;
  bool listed;
};
// Failures name the case rather than dumping its bytes.
void PrintTo(const AttributeCase& c, std::ostream* out) {
  *out << c.what;
}

class MapAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(MapAttributes, OnlyTheArchiveBitAloneIsAMap) {
  const AttributeCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(MakeFile(folder / "E1L1.MAP", FILE_ATTRIBUTE_ARCHIVE), DWORD{FILE_ATTRIBUTE_ARCHIVE});
  const DWORD kept = MakeFile(folder / "TEST.MAP", c.attributes);
  ASSERT_NE(kept, INVALID_FILE_ATTRIBUTES);
  if (kept != c.attributes) {
    GTEST_SKIP() << "this file system keeps " << kept << " for " << c.attributes
                 << "; real Windows runs this case";
  }

  const auto maps = ListMapFiles(folder.path());
  ASSERT_TRUE(maps.has_value());
  const Names expected = c.listed ? Names{"E1L1.MAP", "TEST.MAP"} : Names{"E1L1.MAP"};
  EXPECT_EQ(*maps, InListingOrder(folder.path(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Words, MapAttributes,
    testing::Values(
        AttributeCase{"ArchiveAlone", FILE_ATTRIBUTE_ARCHIVE, true},
        AttributeCase{"ReadOnly", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false},
        AttributeCase{"Hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, false},
        AttributeCase{"System", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM, false},
        AttributeCase{"NoArchiveBit", FILE_ATTRIBUTE_NORMAL, false},
        AttributeCase{"ReadOnlyWithoutArchive", FILE_ATTRIBUTE_READONLY, false},
        AttributeCase{"NotContentIndexed",
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false}),
    [](const testing::TestParamInfo<AttributeCase>& info) { return info.param.what; });

TEST(ListMapFiles, AFolderOfMapsAndOthers) {
  TempFolder folder;
  ASSERT_EQ(MakeFile(folder / "E1L1.MAP", FILE_ATTRIBUTE_ARCHIVE), DWORD{FILE_ATTRIBUTE_ARCHIVE});
  MakeFile(folder / "TEST.MAP", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  MakeFile(folder / "dm1.map", FILE_ATTRIBUTE_ARCHIVE);  // the pattern ignores case
  MakeFile(folder / W("ÁREA 51.MAP"), FILE_ATTRIBUTE_ARCHIVE);
  MakeFile(folder / "E1L2.MAP.BAK", FILE_ATTRIBUTE_ARCHIVE);
  MakeFile(folder / "E1L3.TXT", FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(CreateDirectoryA((folder / "X.MAP").c_str(), nullptr));

  const auto maps = ListMapFiles(folder.path());
  ASSERT_TRUE(maps.has_value());
  // Spelled as stored: dm1.map stays in lower case, the 8-bit name keeps its bytes.
  EXPECT_EQ(*maps, InListingOrder(folder.path(), {"E1L1.MAP", "dm1.map", W("ÁREA 51.MAP")}));
}

TEST(ListMapFiles, AnExistingFolderWithoutMapsIsAnEmptyList) {
  TempFolder folder;
  MakeFile(folder / "README.TXT", FILE_ATTRIBUTE_ARCHIVE);
  const auto maps = ListMapFiles(folder.path());
  ASSERT_TRUE(maps.has_value());
  EXPECT_TRUE(maps->empty());
}

TEST(ListMapFiles, NoFolderIsNoList) {
  TempFolder folder;
  MakeFile(folder / "E1L1.MAP", FILE_ATTRIBUTE_ARCHIVE);
  for (const std::string& path :
       {std::string(), folder / "missing", folder / "E1L1.MAP", folder.path() + "\\*"}) {
    EXPECT_FALSE(ListMapFiles(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace vh::test
