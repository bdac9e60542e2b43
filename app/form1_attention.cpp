// The taskbar's nudge: a player who waits in the lobby with another window in front learns that
// someone arrived or named him.
#include <QApplication>

#include "app/form1.h"

namespace vh {

void TForm1::AskForAttention() {
  if (!switches.alert || isActiveWindow()) return;
  ++attentionAsked;
  // Flashes the taskbar button on Windows, sets the urgency hint on X11; 0: until the player
  // comes back to the window.
  QApplication::alert(this, 0);
}

}  // namespace vh
