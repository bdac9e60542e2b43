// The host's side of the lobby.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <optional>

#include "app/form1.h"
#include "app/qtext.h"
#include "game/arguments.h"
#include "lobby/transport.h"
#include "lobby/wire.h"

namespace vh {
namespace {

// The roster index of the connection's own player, while that player is listed.
std::optional<std::size_t> OwnEntry(const Roster& roster, const Connection& c) {
  return c.player ? roster.Find(*c.player) : std::nullopt;
}

}  // namespace

void TForm1::BOTHOSTClick() {
  if (!GameExeExists()) return;
  // A join still pending is given up: this instance becomes the host.
  ClientSocket1->Abort();
  if (auto error = ServerSocket1->Activate([this] { ServerSocket1Listen(); })) {
    ApplicationEvents1Exception(*error);
  }
}

void TForm1::ServerSocket1Listen() {
  ResetRoster();
  IsHost = true;
  // Before the greeting: finding the router takes seconds, and the asking runs meanwhile.
  OpenRouterPorts(true);
  AnswerLobbySearches();
  HideStartPanel();
  Monstros->setEnabled(true);
  Monstros->setChecked(false);
  BotIniciar->setEnabled(true);
  GreetIntoLobby();
}

void TForm1::ServerSocket1ClientConnect(Connection* socket) {
  if (!roster.empty()) {
    socket->SendText(Terminated(MakeFrame(tag::kList, JoinCommaList(roster.nicks()))));
    socket->SendText(Terminated(MakeFrame(tag::kAddressList, JoinCommaList(roster.addresses()))));
  }
  const std::string map = B(Mapa->text());
  if (map != kNoMap) Broadcast(MakeFrame(tag::kMap, map), "");
}

void TForm1::ServerSocket1ClientRead(Connection* socket) {
  const ConnectionHandle guard(socket);
  const std::string received = socket->ReceiveText();
  socket->splitter().SplitFrames(received, [&](std::string_view frame) {
    // A box opened by one frame may outlive the connection; the rest of the read still counts.
    if (!guard) return;
    const std::string address = guard->address();
    HandleClientFrame(frame, address, guard);
  });
}

void TForm1::HandleClientFrame(std::string_view frame, const std::string& address,
                               Connection* socket) {
  const ConnectionHandle guard(socket);
  const Frame f = ReadFrame(frame);
  const std::string payload(f.payload);
  const auto announced = [&] {
    return guard && guard->announcedNick && *guard->announcedNick == payload;
  };

  if (f.tag == tag::kNick) {
    const Roster::Key player = PlayerEntered(payload, address);
    if (guard && !guard->announcedNick) {
      guard->announcedNick = payload;
      guard->player = player;
    }
    BroadcastFrom(MakeFrame(tag::kEntered, JoinPair(payload, address)), guard);
  } else if (f.tag == tag::kQuit) {
    if (!announced()) return;
    guard->leftLobby = true;
    // Its own player, never another of that name; and nobody once that player has gone (an
    // earlier QUIT:, a kick), as the others would take the SAIU: for another of that name.
    const auto own = OwnEntry(roster, *guard);
    if (!own) return;
    PlayerLeftAt(*own);
    BroadcastFrom(MakeFrame(tag::kLeft, payload), guard);
  } else if (f.tag == tag::kText) {
    BroadcastFrom(frame, guard);
    AddChatLine(payload);
    AttentionForLine(payload);
  } else if (f.tag == tag::kPing) {
    if (guard) guard->SendText(Terminated(MakeFrame(tag::kPong, kServerPayload)));
  } else if (f.tag == tag::kPong) {
    AddChatLine("Ping (" + address + "): " + payload);
  } else if (f.tag == tag::kChangeIp) {
    const Pair pair = SplitPair(f.payload);
    const std::string nick(pair.nick);
    const std::string newAddress(pair.address);
    if (!guard || !guard->announcedNick || *guard->announcedNick != nick) return;
    const std::optional<Roster::Key> player = guard->player;
    ShowMessage("[" + nick + "," + newAddress + "]");
    // The box ran an event loop: only copies are used from here on. The address is the
    // connection's own player's, not that of the first player of that name.
    if (const auto i = player ? roster.Find(*player) : std::nullopt) {
      roster.SetAddress(*i, newAddress);
      RosterChanged();
    }
    BroadcastFrom(MakeFrame(tag::kChangeIp, JoinPair(nick, newAddress)), guard);
  } else if (f.tag == tag::kTunnel || f.tag == tag::kTunnelDatagram) {
    TunnelFrameFromClient(f, guard);
  }
}

void TForm1::ServerSocket1ClientError(Connection* socket) {
  // The connection's own player drops out, never another behind the same router (one address);
  // and nobody for an anonymous connection, or one whose player has said QUIT: or been kicked.
  const auto i = OwnEntry(roster, *socket);
  if (!i) return;
  const std::string name = roster.at(*i).nick;
  AddChatLine(name + " caiu. (timeout)");
  BroadcastFrom(MakeFrame(tag::kText, " " + name + " caiu. (timeout)"), socket);
  BroadcastFrom(MakeFrame(tag::kLeft, name), socket);
  roster.Remove(*i);
  RosterChanged();
}

}  // namespace vh
