/*
 * Tests how a failure is formatted and where it is written. FailureLine is checked alone with a
 * fixed time; the FailureLog tests then write real files in a temporary folder, capture standard
 * error around each Write, and look for the parts of the line after its timestamp, which depends
 * on the clock. Together they pin down the line ends, the move of a full file to ".1", and what is
 * still reported when the file cannot be opened.
 */
#include "base/failurelog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vh {
namespace {

namespace fs = std::filesystem;

// Builds the time from local calendar fields through mktime, so the text expected from FailureLine
// is the same in whichever time zone the tests run.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 2026 is stored as 126 and December as 11.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies; the zero left by the
  // initializer would claim that it does not, and could shift the hour by one.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Each control character becomes one blank, in both the what and the reason: "a\r\nb" comes out as
// "a  b", with two.
TEST(FailureLine, TimeWhatAndReasonOnOneLine) {
  const std::time_t when = LocalTime(2026, 12, 16, 9, 5, 7);
  EXPECT_EQ(FailureLine(when, "iniciar C:\\Jogos\\duke3d_w32.exe", "erro 2"),
            "2026-12-16 09:05:07 iniciar C:\\Jogos\\duke3d_w32.exe: erro 2");
  // A system message's line end, or a CR from the network, never starts a line of its own.
  EXPECT_EQ(FailureLine(when, "a\r\nb", "c\n\td"), "2026-12-16 09:05:07 a  b: c  d");
}

// Gives each test a folder of its own with a random suffix, so files left by another run cannot
// affect the sizes and rotations checked here.
class FailureLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("vh-failurelog-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the CR of each line end, which a text-mode read on Windows would drop. A
  // file that cannot be opened reads as empty.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(FailureLogFile, LinesAppendAndTheSameLineGoesToStandardError) {
  const FailureLog log(dir_ / "vesk-holvane.log");
  testing::internal::CaptureStderr();
  log.Write("um", "primeiro");
  log.Write("dois", "segundo");
  const std::string echoed = testing::internal::GetCapturedStderr();
  // The file gets CR LF, while the copy on standard error ends in a bare LF, hence the different
  // endings searched for below.
  const std::string text = Read(dir_ / "vesk-holvane.log");
  EXPECT_NE(text.find(" um: primeiro\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" dois: segundo\r\n"), std::string::npos) << text;
  EXPECT_LT(text.find("um: primeiro"), text.find("dois: segundo"));
  EXPECT_NE(echoed.find(" um: primeiro\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(" dois: segundo\n"), std::string::npos) << echoed;
}

TEST_F(FailureLogFile, AFullFileMovesToDotOneAndStaysUnderItsCap) {
  const fs::path file = dir_ / "vesk-holvane.log";
  {
    std::ofstream old(dir_ / "vesk-holvane.log.1", std::ios::binary);
    old << "a much older file\r\n";
  }
  // Ten bytes of room are left, and the line to come takes 37 (19 for the time, a blank, "iniciar:
  // erro 2" and CR LF), so it cannot fit and the file has to move first.
  const std::string nearlyFull(FailureLog::kMaxBytes - 10, 'x');
  {
    std::ofstream full(file, std::ios::binary);
    full << nearlyFull;
  }
  const FailureLog log(file);
  testing::internal::CaptureStderr();
  log.Write("iniciar", "erro 2");
  testing::internal::GetCapturedStderr();

  // The old ".1" is overwritten, not appended to, and the full file arrives there whole, without
  // the new line.
  EXPECT_EQ(Read(dir_ / "vesk-holvane.log.1"), nearlyFull);
  const std::string fresh = Read(file);
  EXPECT_NE(fresh.find(" iniciar: erro 2\r\n"), std::string::npos) << fresh;
  // Far below the cap: the new file holds the one line and nothing carried over from the full one.
  EXPECT_LT(fresh.size(), 100u);
  // Full again: the newer one replaces the older, and no third file appears.
  const std::string fullAgain(FailureLog::kMaxBytes - 10, 'y');
  {
    std::ofstream full(file, std::ios::binary | std::ios::trunc);
    full << fullAgain;
  }
  testing::internal::CaptureStderr();
  log.Write("iniciar", "erro 3");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Read(dir_ / "vesk-holvane.log.1"), fullAgain);
  EXPECT_NE(Read(file).find(" iniciar: erro 3\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "vesk-holvane.log.2"));
}

// The line itself must still reach standard error, along with a second message that names the
// file.
TEST_F(FailureLogFile, AFileThatCannotBeWrittenIsSaidOnStandardError) {
  const fs::path file = dir_ / "vesk-holvane.log";
  fs::create_directory(file);  // a folder in the file's place
  testing::internal::CaptureStderr();
  FailureLog(file).Write("iniciar", "erro 2");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_NE(echoed.find(" iniciar: erro 2\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("vesk-holvane.log: "), std::string::npos) << echoed;
}

}  // namespace
}  // namespace vh
