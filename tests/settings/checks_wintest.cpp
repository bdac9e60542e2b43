// The game-folder check with the folder names players have: blanks, accents, and the characters
// that Windows-1252 keeps at 0x80-0x9F (€, Œ, ™), where a Latin-1 reading goes wrong.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/game.h"
#include "base/text.h"
#include "platform/launch.h"
#include "settings/checks.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

TEST(GameExeCheck, FindsTheExecutableInFoldersOfEveryKindOfName) {
  TempFolder temp;
  for (const std::string& name :
       {std::string("Duke Nukem 3D"), W("Ação é Çedilha"), W("Preço € 20"), W("Œuvre™ “Duke”")}) {
    const std::string withExe = temp / name;
    const std::string withFolder = temp / (name + " pasta");
    ASSERT_TRUE(CreateDirectoryA(withExe.c_str(), nullptr)) << Utf8FromCp1252(name);
    ASSERT_TRUE(CreateDirectoryA(withFolder.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(withExe + "\\" + std::string(kGameExecutable), "MZ"));
    // A folder named like the executable is no executable.
    ASSERT_TRUE(
        CreateDirectoryA((withFolder + "\\" + std::string(kGameExecutable)).c_str(), nullptr));

    EXPECT_EQ(GameExecutablePath(withExe), withExe + "\\duke3d_w32.exe");
    EXPECT_TRUE(IsExistingFile(GameExecutablePath(withExe))) << Utf8FromCp1252(name);
    EXPECT_FALSE(IsExistingFile(GameExecutablePath(withFolder))) << Utf8FromCp1252(name);
    EXPECT_FALSE(IsExistingFile(GameExecutablePath(temp / (name + " vazia"))))
        << Utf8FromCp1252(name);
  }
}

}  // namespace
}  // namespace vh::test
