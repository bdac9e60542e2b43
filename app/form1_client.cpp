// The client's side of the lobby and the program-wide error handler.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "app/qtext.h"
#include "base/text.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "platform/clock.h"
#include "settings/checks.h"

namespace vh {

void TForm1::BOTJOINClick() {
  if (!GameExeExists()) return;
  const std::string typed = B(IPtoJOIN->text());
  if (!IsValidIP(typed)) {
    ShowMessage(W("IP inválido."));
    return;
  }
  IsHost = false;
  ClientSocket1->setAddress(typed);
  if (auto error = ClientSocket1->Activate()) {
    ApplicationEvents1Exception(*error);
    return;
  }
  Joining = true;
}

void TForm1::IPtoJOINEnter() {
  if (completion_) {
    // Enter on an entry the player went down to only takes it into the box, as before.
    if (completion_->choosing()) return;
    completion_->Close();
  }
  BOTJOINClick();
}

void TForm1::ClientSocket1Connect() {
  Monstros->setEnabled(false);
  Monstros->setChecked(false);
  HideStartPanel();
  BotIniciar->setEnabled(false);
  if (Nick().empty()) SetNick("Guest" + std::to_string(RandomUpTo(998)));
  ResetRoster();
  BlockingSleep(100);
  SendToHost(MakeFrame(tag::kNick, Nick()));
  if (Tunel) SendToHost(MakeFrame(tag::kTunnel, tunnel::kAnnouncement));
  Joining = false;
  IsConnected = true;
  OpenRouterPorts(false);
  GreetIntoLobby();
}

void TForm1::ClientSocket1Read() {
  const std::string received = ClientSocket1->ReceiveText();
  ClientSocket1->splitter().SplitFrames(received,
                                        [this](std::string_view frame) { HandleHostFrame(frame); });
}

void TForm1::HandleHostFrame(std::string_view frame) {
  const Frame f = ReadFrame(frame);
  const std::string payload(f.payload);

  if (f.tag == tag::kList) {
    roster.AppendNames(SplitCommaList(payload));
    RosterChanged();
  } else if (f.tag == tag::kAddressList) {
    roster.AppendAddresses(SplitCommaList(payload));
    RosterChanged();
  } else if (f.tag == tag::kEntered) {
    // A pair without its comma names no address; taking it would leave a name without one.
    const auto comma = payload.find(',');
    if (comma == std::string::npos) return;
    PlayerEntered(payload.substr(0, comma), payload.substr(comma + 1));
  } else if (f.tag == tag::kLeft) {
    PlayerLeft(payload);
  } else if (f.tag == tag::kText) {
    AddChatLine(payload);
    AttentionForLine(payload);
  } else if (f.tag == tag::kMonsters) {
    Monstros->setChecked(payload != "0");
  } else if (f.tag == tag::kMap) {
    // Only a name from this player's own list is ever taken: it reaches the game's command line.
    for (int i = 0; i < Mapas->count(); ++i) {
      if (B(Mapas->item(i)->text()) == payload) {
        Mapa->setText(Q(payload));
        Mapa->adjustSize();
        return;
      }
    }
    AddChatLine(W("Você não tem o mapa ") + payload + "!");
    SendToHost(MakeFrame(tag::kText, Nick() + ": " + W("Não tem o mapa") + " " + payload + "!"));
  } else if (f.tag == tag::kInit) {
    GameStartedByHost();
  } else if (f.tag == tag::kPong) {
    PingPending = false;
    const std::uint32_t elapsed = TickCount() - PingStart;
    const std::string figure = std::to_string(elapsed);
    AddChatLine("A resposta do ping foi: " + figure + "ms");
    SendToHost(MakeFrame(tag::kPong, figure));
  } else if (f.tag == tag::kChangeIp) {
    const Pair pair = SplitPair(f.payload);
    const std::string nick(pair.nick);
    const std::string newAddress(pair.address);
    ShowMessage("[" + nick + "," + newAddress + "]");
    ChangeAddressOf(nick, newAddress);
  } else if (f.tag == tag::kTunnel || f.tag == tag::kTunnelDatagram) {
    TunnelFrameFromHost(f);
  }
}

void TForm1::ClientSocket1Disconnect() {
  ShowMessage(W("Você foi desconectado!"));
  BOTHOST->show();
  BOTJOIN->show();
  Panel1->show();
  IsConnected = false;
}

void TForm1::ApplicationEvents1Exception(const std::string& error) {
  LogFailure(Joining ? W("entrar no lobby") : W("erro não tratado"), error);
  if (Joining) {
    ShowMessage(W("Erro ao tentar conectar ao servidor. IP inválido ou servidor indisponível."));
  }
}

}  // namespace vh
