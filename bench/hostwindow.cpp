/*
 * Prepares a temporary game folder and settings, then drives the main window into hosting.
 * HostSetting installs the dialog, sleep and settings hooks before a window exists. HostOn then
 * pumps events by hand, since its callers start the event loop only afterwards.
 */
#include "bench/hostwindow.h"

#include <QFile>
#include <cstdio>

#include "app/application.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "platform/clock.h"
#include "settings/programsettings.h"
#include "sound/soundmodule.h"

namespace vh::bench {

void StderrDialogs::Message(QWidget*, const QString& text) {
  std::fprintf(stderr, "message box: %s\n", qPrintable(text));
}

std::optional<QString> StderrDialogs::AskPassword(QWidget*, const QString&, const QString&) {
  return std::nullopt;
}

std::optional<QString> StderrDialogs::ChooseFolder(QWidget*, const QString&) {
  return std::nullopt;
}

HostSetting::HostSetting() {
  // The sound module is at the top of the build folder, above the benchmark's own folder.
  SetSoundModuleFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  // Hands out the address of a member, so this object must outlive every window that may open a
  // dialog.
  SetDialogs(&dialogs_);
  SetSleepHook([](int) {});
  // Each early return leaves ok_ false, which callers check before building the window.
  if (!dir_.isValid()) return;
  const QString ini = dir_.filePath("ruzazezu.ini");
  SetSettingsLocation(SettingsLocation{ini.toStdU16String(), {}});
  QFile exe(dir_.filePath(Q(kGameExecutable)));
  if (!exe.open(QIODevice::WriteOnly)) return;
  exe.write("#!/bin/sh\n");
  exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
  QFile settings(ini);
  if (!settings.open(QIODevice::WriteOnly)) return;
  settings.write("[Principal]\r\nNick=host\r\nPasta=" + dir_.path().toLocal8Bit() + "\r\n");
  ok_ = true;
}

bool HostOn(TForm1& form1, Application& app, int port) {
  auto* form2 = new TForm2(&form1, &form1);  // the main window owns it
  form1.AttachSettingsDialog(form2);
  app.setMainForm(&form1);
  form1.setLobbyPort(port);
  form1.show();
  // At most 500 passes of about 10 ms, so roughly 5 s; without activation the click still follows,
  // and hosting() decides the result.
  for (int i = 0; i < 500 && !form1.isActiveWindow(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QCoreApplication::processEvents();
  form1.BOTHOSTClick();
  if (form1.session().hosting()) return true;
  std::fprintf(stderr, "the window did not become the host\n");
  return false;
}

}  // namespace vh::bench
