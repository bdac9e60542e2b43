// The taskbar's nudge: a player who waits in the lobby with another window in front learns that
// someone arrived or named him.
#include <QApplication>

#include "app/form1.h"
#include "lobby/mention.h"

namespace vh {

void TForm1::AskForAttention() {
  if (!Alerta || isActiveWindow()) return;
  ++attentionAsked;
  // Flashes the taskbar button on Windows, sets the urgency hint on X11; 0: until the player
  // comes back to the window.
  QApplication::alert(this, 0);
}

void TForm1::AttentionForLine(const std::string& line) {
  // A line that begins with this player's own name and ":" is one of his own lines.
  const std::string nick = Nick();
  if (line.starts_with(nick + ":")) return;
  if (NamesNick(line, nick)) AskForAttention();
}

}  // namespace vh
