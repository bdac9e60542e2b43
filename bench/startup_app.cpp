// The program's entry as main.cpp has it, with two additions for the start-up benchmark: the
// settings file is read from the folder given as the argument (the program reads the one beside
// itself), and the first paint of the main window is reported on standard output.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-startup-app SETTINGS_FOLDER
#include <QDir>

#include "app/application.h"
#include "app/form1.h"
#include "app/form2.h"
#include "bench/first_paint.h"
#include "bench/orphan.h"
#include "settings/programsettings.h"

int main(int argc, char* argv[]) {
  vh::bench::EndWithParent();
  if (argc != 2) return 2;
  vh::SetSettingsLocation(vh::SettingsLocation{
      QDir(QString::fromLocal8Bit(argv[1])).filePath("ruzazezu.ini").toStdU16String(), {}});
  vh::Application app(argc, argv);
  vh::TForm1 form1;
  const vh::bench::FirstPaint watch(&form1);
  vh::TForm2 form2(&form1, &form1);
  form1.AttachSettingsDialog(&form2);
  app.setMainForm(&form1);
  form1.show();
  return app.exec();
}
