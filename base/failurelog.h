// The program's failure log: one line per failure, with its time, what failed and why, appended
// to a file and written the same to standard error. Nothing in the windows changes.
//
// The file is capped: a line that would take it past kMaxBytes first moves it to "<file>.1"
// (replacing the older one), so at most twice the cap is ever kept. 256 KiB holds about 2,500
// lines of the ~100 bytes a failure line takes: weeks of failed launches, and a bounded disk
// whatever goes wrong in a loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// "2026-12-16 15:36:56 <what>: <reason>" in local time, without a line end; control bytes of
// `what` and `reason` (a CR or LF from a system message) become blanks, so a failure is one line.
std::string FailureLine(std::time_t when, std::string_view what, std::string_view reason);

class FailureLog {
 public:
  static constexpr std::uintmax_t kMaxBytes = 256 * 1024;

  // `file` empty: standard error only.
  explicit FailureLog(std::filesystem::path file) : file_(std::move(file)) {}

  // Writes the line for now. When the file cannot be written, standard error gets a second line
  // that says so and why.
  void Write(std::string_view what, std::string_view reason) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  // The reason when the line could not be appended.
  [[nodiscard]] std::optional<std::string> Append(const std::string& line) const;

  std::filesystem::path file_;
};

}  // namespace vh
