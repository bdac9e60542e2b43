#include <QApplication>

#include "app/application.h"
#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/routerhook.h"

namespace {

int Run(int& argc, char** argv) {
  vh::Application app(argc, argv);
  if (vh::router::RouterSupportBuilt()) vh::UseRouterGateways(vh::router::RealGateways);
  vh::UseLanDiscovery(vh::RealLanDiscovery());
  // The windows, and with them the sound output and its thread, go before the application.
  vh::TForm1 form1;
  vh::TForm2 form2(&form1, &form1);
  form1.AttachSettingsDialog(&form2);
  app.setMainForm(&form1);
  form1.show();
  // Ask for the focus: without a window manager nobody else gives it, and the start-up runs on
  // the window's first activation.
  form1.activateWindow();
  return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  vh::EndProcess(Run(argc, argv));
}
