/*
 * Covers how the game's network file is worded, which address its interface line should carry, and
 * how it reaches the disk. The text and address tests are tables over functions that take all
 * their input as arguments. The file tests write into a temporary folder made anew for each test
 * and read the bytes back.
 */
#include "game/netconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace vh {
namespace {

namespace fs = std::filesystem;

TEST(NetConfigText, BytesForEveryRoster) {
  struct Case {
    const char* what;
    // The first address is the player's own and becomes the "interface" line; each later one
    // becomes an "allow" line, in roster order.
    std::vector<std::string> addresses;
    std::string bytes;
  } cases[] = {
      {"three players",
       {"192.0.2.10", "192.0.2.11", "192.0.2.12"},
       "interface 192.0.2.10:8500\r\nmode peer\r\nallow 192.0.2.11:8500\r\nallow "
       "192.0.2.12:8500\r\n"},
      {"alone", {"192.0.2.10"}, "interface 192.0.2.10:8500\r\nmode peer\r\n"},
      {"address never detected",
       {W("IP não detectado"), "192.0.2.11"},
       "interface IP n\xE3o detectado:8500\r\nmode peer\r\nallow 192.0.2.11:8500\r\n"},
      // A peer's address with a line break of its own must not smuggle in an "allow" line.
      {"CR LF inside an address",
       {"192.0.2.10", "192.0.2.11\r\nallow 203.0.113.66", "\t192.0.2.12\n"},
       "interface 192.0.2.10:8500\r\nmode peer\r\nallow 192.0.2.11allow 203.0.113.66:8500\r\n"
       "allow 192.0.2.12:8500\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetConfigText(c.addresses), c.bytes) << c.what;
}

// What the game binds, for a player at 192.168.1.20 behind a router whose outside address is
// 203.0.113.7, who also has a VPN at 10.8.0.5.
TEST(GameInterfaceAddress, TheAddressThisMachineHas) {
  const std::vector<std::uint32_t> own = {0x7F000001, 0xC0A80114, 0x0A080005};
  struct Case {
    const char* what;
    std::string announced;
    std::string local;
    std::vector<std::uint32_t> own;
    std::string bound;
  } cases[] = {
      {"no /changeip", "192.168.1.20", "192.168.1.20", own, "192.168.1.20"},
      {"the router line's hint", "203.0.113.7", "192.168.1.20", own, "192.168.1.20"},
      {"a VPN's address", "10.8.0.5", "192.168.1.20", own, "10.8.0.5"},
      {"local address never detected", "203.0.113.7", W("IP não detectado"), own, "203.0.113.7"},
      {"local address gone since start-up", "203.0.113.7", "192.168.1.99", own, "203.0.113.7"},
      {"no list of this machine's addresses", "203.0.113.7", "192.168.1.20", {}, "203.0.113.7"},
      {"announced in a loose form", "203.0.113.07", "192.168.1.20", own, "192.168.1.20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameInterfaceAddress(c.announced, c.local, c.own), c.bound) << c.what;
  }
}

class NetConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("vh-netconfig-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a failed clean-up does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string FileName() const { return (dir_ / "holvanenet.txt").string(); }
  std::string Read() const {
    // Binary mode, or Windows would turn CR LF into LF and the comparison would not see the bytes
    // written.
    std::ifstream in(FileName(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(NetConfigFile, EachWriteReplacesTheWholeFile) {
  ASSERT_EQ(WriteNetConfigFile(FileName(), {"192.0.2.10", "192.0.2.11", "192.0.2.12"}),
            std::nullopt);
  ASSERT_EQ(WriteNetConfigFile(FileName(), {"192.0.2.20"}), std::nullopt);
  // The second roster is shorter on purpose: any "allow" line left from the first write would show
  // here.
  EXPECT_EQ(Read(), "interface 192.0.2.20:8500\r\nmode peer\r\n");
}

TEST_F(NetConfigFile, AFileThatCannotBeMadeIsReportedNotThrown) {
  fs::create_directory(FileName());  // a folder in the file's place
  const auto error = WriteNetConfigFile(FileName(), {"192.0.2.10"});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty()) << "a failure says why";
}

}  // namespace
}  // namespace vh
