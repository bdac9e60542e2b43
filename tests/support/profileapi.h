// Windows' own profile functions, the reference for the settings file's INI module, kept apart
// from <windows.h> so the tests include no more of it than they need.
#pragma once

#include <string>

namespace vh::test {

// GetPrivateProfileStringA with a value buffer of `bufferSize` bytes and an empty default.
std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        std::size_t bufferSize);
// WritePrivateProfileStringA; false when it failed.
bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace vh::test
