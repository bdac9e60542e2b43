// Sound cues and the game-folder check of the main window.
#include "app/form1.h"
#include "platform/clock.h"

namespace vh {

void TForm1::CreateSound() {}

void TForm1::PlayClip(int index) {
  if (onPlayClip) onPlayClip(index);
}

void TForm1::PlayGreeting() { BlockingSleep(1500); }

void TForm1::PlaySoundCues(const std::string& line) {}

bool TForm1::GameExeExists() { return true; }

}  // namespace vh
