// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// Its name holds a blank, as "Program Files" does, so every path built from it needs quoting.
#pragma once

#include <string>

namespace vh::test {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // The full path, without a trailing backslash.
  const std::string& path() const { return path_; }
  // path() + "\" + name
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Writes `bytes` into the file at `path`, replacing it; false when the file cannot be written.
bool WriteBytes(const std::string& path, const std::string& bytes);
// The whole file, or an empty text when it cannot be read.
std::string ReadBytes(const std::string& path);

}  // namespace vh::test
