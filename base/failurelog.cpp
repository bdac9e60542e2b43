#include "base/failurelog.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

#include "base/text.h"

namespace vh {
namespace {

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// std::localtime shares one buffer per process: every caller here goes through this lock.
std::mutex& TimeLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string FailureLine(std::time_t when, std::string_view what, std::string_view reason) {
  char stamp[32] = {};
  {
    const std::lock_guard<std::mutex> hold(TimeLock());
    if (const std::tm* local = std::localtime(&when)) {
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    }
  }
  return std::string(stamp) + " " + OneLine(what) + ": " + OneLine(reason);
}

void FailureLog::Write(std::string_view what, std::string_view reason) const {
  const std::string line = FailureLine(std::time(nullptr), what, reason);
  std::cerr << line << std::endl;
  if (file_.empty()) return;
  if (const auto error = Append(line)) {
    const std::u8string name = file_.u8string();
    std::cerr << FailureLine(std::time(nullptr),
                             W("gravar o registro ") +
                                 Cp1252FromUtf8(std::string(name.begin(), name.end())),
                             *error)
              << std::endl;
  }
}

std::optional<std::string> FailureLog::Append(const std::string& line) const {
  // CRLF: the file is read with Notepad on Windows as often as with anything else.
  const std::string bytes = line + "\r\n";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file_, error);
  if (!error && size + bytes.size() > kMaxBytes) {
    std::filesystem::path older = file_;
    older += ".1";
    // Removed first: not every system's rename replaces a file that is there.
    std::filesystem::remove(older, error);
    std::filesystem::rename(file_, older, error);
    if (error) return error.message();
  }
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  if (!out) return std::strerror(errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace vh
