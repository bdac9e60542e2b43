/*
 * Hands INI reads and writes straight to the Windows profile calls, keeping no state between them.
 */
#include "support/profileapi.h"

#include <windows.h>

namespace vh::test {

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        std::size_t bufferSize) {
  std::string value(bufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value.data(),
                                           static_cast<DWORD>(value.size()), file.c_str());
  // The returned count leaves out the terminating null, so a 4-byte buffer and the value abcdef
  // give abc.
  value.resize(n);
  return value;
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != 0;
}

}  // namespace vh::test
