/*
 * Checks the tests made on what the player enters (an address, a join target with or without a
 * port, the game's folder) and the lookups that turn a name into an IPv4 address. Most are tables
 * run in a loop, with the input in the failure message. The file test works on real files in a
 * temporary folder, and the lookups ask this machine's resolver, so their results also depend on
 * the machine. Text beyond ASCII goes through W first, because the checks take Windows-1252.
 */
#include "settings/checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/launch.h"
#include "platform/localip.h"

namespace vh {

// For the failure messages.
void PrintTo(const JoinTarget& target, std::ostream* out) {
  *out << "'" << target.address << "'";
  // A target without a port prints none, so a failure shows whether 8501 was typed or left out.
  if (target.port) *out << " port " << *target.port;
}

namespace {

TEST(IsValidIP, NoLetterAndExactlyThreeFullStops) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"192.168.0.10", true},
      {" \t192.168.0.10\t ", true},
      {"\r\n10.0.0.1\x01", true},  // control characters trim like blanks
      {"", false},
      {"   ", false},
      {"...", true},
      {"999.1.1.1", true},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"localhost", false},
      {"10.0.0.x", false},
      {"Z.0.0.1", false},
      {"1.2.3.4:8501", true},
      {"1. 2.3.4", true},     // a blank inside is not trimmed, and not checked
      {W("1é.2.3.ã"), true},  // é and ã are not ASCII letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIP(c.text), c.valid) << "text: '" << c.text << "'";
  }
}

TEST(ParseJoinTarget, APlainAddressAsBeforeOrADottedAddressWithAPort) {
  const auto at = [](std::string address, std::uint16_t port) {
    return std::optional<JoinTarget>(JoinTarget{std::move(address), port});
  };
  // A target that is there but has no port, unlike `invalid` below, which is no target at all.
  const auto plain = [](std::string address) {
    return std::optional<JoinTarget>(JoinTarget{std::move(address), std::nullopt});
  };
  const std::optional<JoinTarget> invalid;
  // The row with the NUL gives its length, 11 + 1 + 2 + 1 + 2 = 17, because the string would
  // otherwise end at the NUL. Its literal is split so that the escape doesn't take in the digits
  // after it; the same goes for "\xFF" before "203".
  struct Case {
    std::string text;
    std::optional<JoinTarget> target;
  } cases[] = {
      // Without a port: IsValidIP's check, the text kept as typed (the lobby's own port).
      {"192.168.0.10", plain("192.168.0.10")},
      {" 192.168.0.10\t", plain(" 192.168.0.10\t")},
      {"999.1.1.1", plain("999.1.1.1")},  // as before: the connection fails later
      {"localhost", invalid},
      {"1.2.3", invalid},
      {"", invalid},
      // With a port.
      {"127.0.0.1:8600", at("127.0.0.1", 8600)},
      {"203.0.113.7:1", at("203.0.113.7", 1)},
      {"203.0.113.7:65535", at("203.0.113.7", 65535)},
      {"203.0.113.7:8501", at("203.0.113.7", 8501)},
      {" \t203.0.113.7:3478\r\n", at("203.0.113.7", 3478)},  // the ends trimmed, as by IsValidIP
      {"203.0.113.7:0", invalid},
      {"203.0.113.7:65536", invalid},
      {"203.0.113.7:99999", invalid},
      {"203.0.113.7:4294967297", invalid},  // 2^32 + 1: no wrap to 1
      {"203.0.113.7:08600", invalid},       // leading zero
      {"203.0.113.7:00001", invalid},
      {"203.0.113.7:", invalid},
      {":8600", invalid},
      {"203.0.113.7:+8600", invalid},
      {"203.0.113.7:-1", invalid},
      {"203.0.113.7: 8600", invalid},
      {"203.0.113.7 :8600", invalid},
      {"203.0.113.7:86 00", invalid},
      {"203.0.113.7:8600x", invalid},
      {"203.0.113.7:8600/", invalid},
      {"203.0.113.7:8600:8601", invalid},
      {"203.0.113.7::8600", invalid},
      {"203.0.113.7:0x2198", invalid},
      {"::", invalid},
      {"::1", invalid},
      {"[::1]:8501", invalid},
      {"::ffff:127.0.0.1", invalid},
      {"fe80::1%eth0", invalid},
      {"2001:db8::7", invalid},
      {"host.example:8501", invalid},  // names are not resolved
      {"999.1.1.1:8501", invalid},
      {"010.0.0.1:8501", invalid},
      {"1.2.3:8501", invalid},
      {"1.2.3.4.5:8501", invalid},
      {"203.0.113.7:8600\xFF", invalid},
      {"\xFF"
       "203.0.113.7:8600",
       invalid},
      {"203.0.113.7:\xFF\xFF", invalid},
      {std::string("203.0.113.7:86\0"
                   "00",
                   17),
       invalid},  // a NUL inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseJoinTarget(c.text), c.target) << "text: '" << c.text << "'";
  }
}

TEST(GameExecutablePath, JoinsTheFolderAsWritten) {
  // The separator is a wchar_t on Windows, hence the cast.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(GameExecutablePath("games" + sep + "duke"),
            "games" + sep + "duke" + sep + "duke3d_w32.exe");
  // No folder: the root of the current drive.
  EXPECT_EQ(GameExecutablePath(""), sep + "duke3d_w32.exe");
  // A separator already there is not removed.
  EXPECT_EQ(GameExecutablePath("c" + sep), "c" + sep + sep + "duke3d_w32.exe");
}

class IsExistingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vh-checks-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name can repeat between runs, as gtest's seed is 0 unless the tests are shuffled.
    // Whatever an interrupted run left behind has to go first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // `name` in UTF-8; returns the path as the program holds it, Windows-1252.
  std::string Cp1252Path(const std::string& name) const {
    // Through char8_t, since a path made from plain chars would be read in the system's code page
    // on Windows.
    const std::u8string utf8 = (dir_ / std::u8string(name.begin(), name.end())).u8string();
    return W(std::string(utf8.begin(), utf8.end()));
  }
  std::filesystem::path Utf8Path(const std::string& name) const {
    return dir_ / std::u8string(name.begin(), name.end());
  }
  std::filesystem::path dir_;
};

TEST_F(IsExistingFileTest, AFileYesAFolderOrNothingNo) {
  // The temporary stream closes at the end of the statement, so the file is on disk before it is
  // looked for.
  std::ofstream(Utf8Path("duke3d_w32.exe")) << "MZ";
  std::filesystem::create_directory(Utf8Path("pasta"));
  std::filesystem::create_directory(Utf8Path("jogos ação"));
  std::ofstream(Utf8Path("jogos ação") / "duke3d_w32.exe") << "MZ";

  EXPECT_TRUE(IsExistingFile(Cp1252Path("duke3d_w32.exe")));
  EXPECT_FALSE(IsExistingFile(Cp1252Path("pasta")));
  EXPECT_FALSE(IsExistingFile(Cp1252Path("missing.exe")));
  // Found only if the Windows-1252 bytes of ç and ã are converted for the file system.
  EXPECT_TRUE(IsExistingFile(GameExecutablePath(Cp1252Path("jogos ação"))));
}

// "localhost" may also have an IPv6 address, which must not be the one returned. Names under
// .invalid are reserved and never resolve.
TEST(FirstIPv4Of, FirstAddressAsDottedTextOrNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.20.0.255", "10.20.0.255"},
      {"localhost", "127.0.0.1"},
      {"", std::nullopt},
      {"no-such-host.invalid", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstIPv4Of(c.name), c.address) << "name: '" << c.name << "'";
  }
}

TEST(GetLocalIP, GivesFourNumbersWhenThisMachinesNameResolves) {
  const std::optional<std::string> ip = GetLocalIP();
  // Whether the name resolves is a matter of the machine's setup, so a missing address skips the
  // test instead of failing it.
  if (!ip) GTEST_SKIP() << "this machine's name does not resolve here";
  int parts[4];
  // Catches anything after the fourth number: sscanf would then return 5 instead of 4.
  char rest = 0;
  ASSERT_EQ(
      std::sscanf(ip->c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest),
      4)
      << *ip;
  // %d also reads negative and large numbers, so the range needs a check of its own.
  for (int p : parts) EXPECT_TRUE(p >= 0 && p <= 255) << *ip;
  // The lookup of a dotted address gives it back unchanged.
  EXPECT_EQ(FirstIPv4Of(*ip), ip);
}

}  // namespace
}  // namespace vh
