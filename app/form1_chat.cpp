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
  if (roster.size() < 2) return;
  const auto i = roster.FindNick(nick);
  if (!i) return;
  const std::string kicked = roster.at(*i).address;
  Broadcast(MakeFrame(tag::kText, " " + nick + " foi expulso do chat!"), kicked);
  Broadcast(MakeFrame(tag::kLeft, nick), kicked);
  // A snapshot of guarded handles: closing one changes the list being walked, and each
  // connection at the address is told and closed exactly once.
  std::vector<ConnectionHandle> targets;
  for (Connection* c : ServerSocket1->connections()) {
    if (c->address() == kicked) targets.emplace_back(c);
  }
  const std::string notice = Terminated(MakeFrame(tag::kText, W(" Você foi expulso do chat!")));
  for (const ConnectionHandle& c : targets) {
    if (!c || !c->isOpen()) continue;
    // One whose welcome still waits in the queue is closed unwelcomed: nothing comes before it.
    if (c->welcomed()) c->SendText(notice);
    c->Close();
  }
  PlayerLeft(nick);
}

}  // namespace vh
