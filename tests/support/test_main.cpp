// Every window test runs offscreen, under one application object.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/application.h"
#include "settings/programsettings.h"
#include "sound/soundmodule.h"

namespace {

int Run(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vh::Application app(argc, argv);
  // The sound module is at the top of the build folder, above this program's own folder.
  vh::SetSoundModuleFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  // No test reads or writes a settings file beside the test program.
  QTemporaryDir settings;
  vh::SetSettingsLocation(
      vh::SettingsLocation{settings.filePath("ruzazezu.ini").toStdU16String(), {}});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
  vh::EndProcess(Run(argc, argv));
}
