// The chat input box and its commands.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/commands.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "platform/clock.h"
#include "settings/checks.h"

namespace vh {

void TForm1::MensagemKeyUp(int key) {
  if (key == kReturnKey) Button1->click();
}

void TForm1::Button1Click() {
  const ChatInput in = ParseChatInput(B(Mensagem->text()));
  if (in.empty) return;
  if (in.isChat) {
    const std::string line = Nick() + ": " + in.text;
    const std::string frame = MakeFrame(tag::kText, line);
    if (!IsHost && IsConnected) SendToHost(frame);
    if (IsHost) Broadcast(frame, "");
    AddChatLine(line);
    Mensagem->clear();
    return;
  }
  if (in.showIp) IPS->setVisible(IPS->isHidden());
  if (in.clearLog) Memo1->clear();
  if (in.ping && !IsHost && IsConnected && !PingPending) {
    SendToHost(MakeFrame(tag::kPing, kServerPayload));
    PingPending = true;
    PingStart = TickCount();
  }
  if (in.changeIp) {
    if (IsValidIP(*in.changeIp)) {
      if (!roster.empty()) {
        roster.SetAddress(0, *in.changeIp);
        RosterChanged();
      }
      const std::string frame = MakeFrame(tag::kChangeIp, JoinPair(Nick(), *in.changeIp));
      if (IsHost) {
        Broadcast(frame, "");
      } else {
        SendToHost(frame);
      }
    } else {
      AddChatLine(W("IP inválido."));
    }
  }
  if (in.kick && IsHost) Kick(*in.kick);
  Mensagem->clear();
}

void TForm1::Kick(const std::string& nick) {
  const auto i = roster.FindNick(nick);
  if (!i) return;
  const Roster::Key player = roster.at(*i).key;
  // The player's own connection, if it still has one. Others behind the same router share its
  // address: they stay, and hear of the kick as everyone else does.
  ConnectionHandle own;
  for (Connection* c : ServerSocket1->connections()) {
    if (c->player == player) own = c;
  }
  BroadcastFrom(MakeFrame(tag::kText, " " + nick + " foi expulso do chat!"), own);
  BroadcastFrom(MakeFrame(tag::kLeft, nick), own);
  if (own && own->isOpen()) {
    // One whose welcome still waits in the queue is closed unwelcomed: nothing comes before it.
    if (own->welcomed()) {
      own->SendText(Terminated(MakeFrame(tag::kText, W(" Você foi expulso do chat!"))));
    }
    own->Close();
  }
  if (const auto at = roster.Find(player)) PlayerLeftAt(*at);
}

}  // namespace vh
