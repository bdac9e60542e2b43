/*
 * Tests the network file made from a list of player addresses, first as text and then on disk. The
 * first address becomes the "interface" line and each later one an "allow" line, all with port
 * 8500 and CR LF ends, so the order of the list matters. NetConfigText is compared byte for byte;
 * WriteNetConfigFile returns an empty optional on success and a reason on failure.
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

// CR, LF and tab are removed from an address, not replaced, and blanks stay: the second address of
// the last case ends up on a single "allow" line.
TEST(NetConfigText, BytesForEveryRoster) {
  struct Case {
    const char* what;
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

class NetConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vh-netconfig-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code doesn't throw, so a folder that cannot be removed doesn't
    // fail the test.
    fs::remove_all(dir_, ec);
  }
  std::string FileName() const { return (dir_ / "holvanenet.txt").string(); }
  std::string Read() const {
    std::ifstream in(FileName(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(NetConfigFile, EachWriteReplacesTheWholeFile) {
  ASSERT_EQ(WriteNetConfigFile(FileName(), {"192.0.2.10", "192.0.2.11", "192.0.2.12"}),
            std::nullopt);
  // The second list is shorter on purpose: appending, or writing over the start without
  // truncating, would leave "allow" lines of the earlier players.
  ASSERT_EQ(WriteNetConfigFile(FileName(), {"192.0.2.20"}), std::nullopt);
  EXPECT_EQ(Read(), "interface 192.0.2.20:8500\r\nmode peer\r\n");
}

TEST_F(NetConfigFile, AFileThatCannotBeMadeIsReportedNotThrown) {
  // A folder of that name makes opening the file for writing fail without relying on permissions,
  // which an administrator account may bypass.
  fs::create_directory(FileName());  // a folder in the file's place
  const auto error = WriteNetConfigFile(FileName(), {"192.0.2.10"});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty()) << "a failure says why";
}

}  // namespace
}  // namespace vh
