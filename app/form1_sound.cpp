// Sound cues and the game-folder check of the main window.
#include "app/form1.h"
#include "lobby/text.h"
#include "platform/clock.h"
#include "settings/checks.h"
#include "sound/clipplayer.h"
#include "sound/cues.h"
#include "sound/sinkoutput.h"

namespace vh {

void TForm1::CreateSound() {
  DXWaveList1 = new ClipPlayer(std::make_unique<SinkOutput>(ClipResources()));
  // The clip list goes with the window; the lambda needs nothing of the window itself.
  connect(this, &QObject::destroyed, [player = DXWaveList1] { delete player; });
}

void TForm1::PlayClip(int index) {
  if (onPlayClip) onPlayClip(index);
  if (DXWaveList1) DXWaveList1->PlayClip(index);
}

void TForm1::PlayGreeting() {
  ReseedRandomFromClock();
  PlayClip(RandomUpTo(6));
  // Not a wait for the clip: a longer one plays on after the pause.
  BlockingSleep(1500);
}

void TForm1::PlaySoundCues(const std::string& line) {
  for (int clip : CueClips(line)) PlayClip(clip);
}

bool TForm1::GameExeExists() {
  if (IsExistingFile(GameExePath(Pasta()))) return true;
  // The text names the Windows path whatever the system: players know it by that name.
  ShowMessage(W("Arquivo \\duke3d_w32.exe não encontrado."));
  return false;
}

}  // namespace vh
