/*
 * Settles which settings file this run uses and derives the log's path from it. The choice is made
 * on first use and kept, unless it is set from outside.
 */
#include "settings/programsettings.h"

#include <QCoreApplication>

#include "platform/files.h"

namespace vh {
namespace {

std::optional<SettingsLocation>& Chosen() {
  // Built on first call and shared by the functions below through the reference.
  static std::optional<SettingsLocation> chosen;
  return chosen;
}

}  // namespace

SettingsFile ProgramSettingsFile() {
  auto& chosen = Chosen();
  if (!chosen) {
    const std::filesystem::path folder(QCoreApplication::applicationDirPath().toStdU16String());
    chosen = ChooseSettingsLocation(folder, IsWritableFolder(folder), UserConfigFolder());
  }
  return SettingsFile(*chosen);
}

std::filesystem::path ProgramLogFile() {
  return ProgramSettingsFile().path().parent_path() / kLogFileName;
}

void SetSettingsLocation(std::optional<SettingsLocation> where) {
  // With nullopt, the next ProgramSettingsFile call chooses afresh.
  Chosen() = std::move(where);
}

}  // namespace vh
