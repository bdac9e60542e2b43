// The chat input box and its commands.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/form1.h"
#include "app/qtext.h"
#include "base/text.h"
#include "lobby/commands.h"
#include "settings/checks.h"

namespace vh {

// Parses the chat box's text into a line to say or commands to run; Enter goes through Button1's
// click, so a disabled button blocks it too.
void TForm1::MensagemKeyUp(int key) {
  if (key == kReturnKey) Button1->click();
}

void TForm1::Button1Click() {
  const ChatInput in = ParseChatInput(B(Mensagem->text()));
  if (in.empty) return;
  if (in.isChat) {
    session_->Say(in.text);
    Mensagem->clear();
    return;
  }
  // isHidden() reads the list's own flag, so the toggle works even while a parent is hidden.
  if (in.showIp) IPS->setVisible(IPS->isHidden());
  if (in.clearLog) Memo1->clear();
  if (in.ping) session_->Ping();
  if (in.changeIp) {
    if (IsValidIP(*in.changeIp)) {
      session_->ChangeOwnAddress(*in.changeIp);
    } else {
      AddChatLine(W("IP inválido."));
    }
  }
  if (in.kick) session_->Kick(*in.kick);
  // A refused address is cleared too; only empty input leaves the box untouched.
  Mensagem->clear();
}

}  // namespace vh
