// The game-folder check, run before hosting, before joining and when the settings dialog closes.
#include "app/form1.h"
#include "base/text.h"
#include "platform/launch.h"
#include "settings/checks.h"

namespace vh {

bool TForm1::GameExeExists() {
  if (IsExistingFile(GameExecutablePath(Pasta()))) return true;
  // The text names the Windows path whatever the system: players know it by that name.
  ShowMessage(W("Arquivo \\duke3d_w32.exe não encontrado."));
  return false;
}

}  // namespace vh
