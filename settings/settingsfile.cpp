/*
 * Picks where the settings live, then reads and rewrites them as whole text. The seed is read only
 * while the working file does not exist. Storing writes the working file alone, so the seed drops
 * out after the first successful store.
 */
#include "settings/settingsfile.h"

#include <system_error>

#include "platform/files.h"

namespace vh {

SettingsLocation ChooseSettingsLocation(const std::filesystem::path& programFolder,
                                        bool programFolderWritable,
                                        const std::optional<std::filesystem::path>& userFolder) {
  const std::filesystem::path beside = programFolder / kSettingsFileName;
  if (programFolderWritable || !userFolder) return {beside, {}};
  return {*userFolder / kSettingsFileName, beside};
}

std::optional<std::string> SettingsFile::Load() const {
  if (auto text = ini::ReadFile(where_.file)) return text;
  std::error_code error;
  // A file that exists but cannot be read gives nullopt, not the seed's values.
  if (where_.seed.empty() || std::filesystem::exists(where_.file, error)) return std::nullopt;
  return ini::ReadFile(where_.seed);
}

std::optional<std::string> SettingsFile::Store(const std::vector<ini::Change>& changes) const {
  std::string error;
  auto text = ini::ReadFile(where_.file, &error);
  // A reported read error stops here, since going on would replace the file with little more than
  // the changes.
  if (!error.empty()) return error;
  std::error_code ignored;
  if (!text && !where_.seed.empty() && !std::filesystem::exists(where_.file, ignored)) {
    text = ini::ReadFile(where_.seed);
    std::error_code made;
    std::filesystem::create_directories(where_.file.parent_path(), made);
    if (made) return made.message();
  }
  return ReplaceFileContents(where_.file, ini::SetValues(text.value_or(std::string()), changes));
}

}  // namespace vh
