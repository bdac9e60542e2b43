// Windows' own profile functions, the reference for the settings file's INI module. Kept apart
// from <windows.h> for the tests' sake: its macro WriteProfileString would rename the module's
// function of that name in any file that includes both.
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
