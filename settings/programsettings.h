// The settings file of this run, shared by the program and its password tool.
#pragma once

#include <optional>

#include "settings/settingsfile.h"

namespace vh {

// Beside the executable, or in the user's configuration folder when the executable's folder
// cannot be written. Decided once per run.
SettingsFile ProgramSettingsFile();

// The failure log of this run: kLogFileName in the settings file's folder.
std::filesystem::path ProgramLogFile();

// Tests keep the file in a folder of their own; nullopt goes back to the program's choice.
void SetSettingsLocation(std::optional<SettingsLocation> where);

}  // namespace vh
