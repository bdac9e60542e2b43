#include "lobby/session.h"

#include <QRandomGenerator>
#include <array>
#include <cstring>

#include "base/text.h"
#include "lobby/mention.h"
#include "platform/clock.h"

namespace vh {
namespace {

// A client's game starts this long after it is told, so the host's game is already up when the
// others look for it; the host's starts at once.
constexpr int kClientLaunchDelayMs = 4000;
// A joined player waits this long before its NICK:, as the host's welcome comes first.
constexpr int kNickDelayMs = 100;
constexpr std::string_view kStartBanner = " ***** O JOGO FOI INICIADO! ***** ";
constexpr std::string_view kReturnLine = "voltou ao chat.";
// The highest number of the nickname a player without one gets ("Guest0" to "Guest998").
constexpr int kGuestNumbers = 998;

std::vector<tunnel::Member> Members(const Roster& roster) {
  std::vector<tunnel::Member> members;
  for (const Roster::Entry& e : roster.entries()) members.push_back({e.nick, e.address});
  return members;
}

// A nickname or an address that would break the table's comma list (an address a client gave
// itself with CGIP: is not checked by the host) keeps the match as without the tunnel.
bool Listable(const tunnel::Member& m) {
  const auto plain = [](const std::string& s) {
    return !s.empty() && s.find(',') == std::string::npos &&
           s.find(kTerminator) == std::string::npos;
  };
  return plain(m.nick) && plain(m.address);
}

}  // namespace

Session::Session(SessionLink& link, SessionView& view, SessionServices services)
    : link_(link), view_(view), services_(std::move(services)) {
  if (!services_.random) {
    services_.random = [] { return QRandomGenerator::system()->generate64(); };
  }
}

Session::~Session() = default;

// --- Roster and chat log ---------------------------------------------------------------------

void Session::ResetRoster() {
  roster_.Reset(view_.Nick(), view_.OwnAddress());
  RosterChanged();
}

Roster::Key Session::PlayerEntered(const std::string& nick, const std::string& address,
                                   std::optional<PeerId> peer) {
  ChatLine(nick + " entrou no chat!");
  view_.AskForAttention();
  if (services_.reservedNick && services_.reservedNick(nick)) view_.PlayCue(Cue::ReservedNick);
  const Roster::Key key = roster_.Append(nick, address, peer);
  RosterChanged();
  return key;
}

void Session::PlayerLeftAt(std::size_t index) {
  if (index == 0 || index >= roster_.size()) return;
  const std::string nick = roster_.at(index).nick;
  roster_.Remove(index);
  RosterChanged();
  ChatLine(nick + " saiu do chat!");
  view_.PlayCue(Cue::PlayerLeft);
}

void Session::RosterChanged() {
  view_.ShowRoster(roster_);
}

void Session::ChatLine(const std::string& line) {
  view_.AddChatLine(line);
}

void Session::SendToLobby(std::string_view frame) {
  if (hosting()) {
    link_.SendToAll(frame, std::nullopt);
  } else {
    link_.SendToHost(frame);
  }
}

std::optional<std::size_t> Session::OwnEntry(PeerId peer) const {
  return roster_.FindPeer(peer);
}

Session::Guest* Session::GuestOf(PeerId peer) {
  const auto it = guests_.find(peer);
  return it == guests_.end() ? nullptr : &it->second;
}

// --- The host --------------------------------------------------------------------------------

void Session::Hosted() {
  ResetRoster();
  // The lobby's controls come back with monsters off (ShowLobbyControls): so do the options.
  options_.monsters = false;
  phase_ = Phase::Hosting;
  // Before the greeting: finding the router takes seconds, and the asking runs meanwhile.
  if (services_.openRouter) services_.openRouter(true);
  if (services_.answerSearches) services_.answerSearches();
  view_.ShowLobbyControls(true);
  view_.ShowGreeting();
}

void Session::PeerConnected(PeerId peer) {
  guests_[peer] = Guest{};
  if (!roster_.empty()) {
    link_.SendTo(peer, MakeFrame(tag::kList, JoinCommaList(roster_.nicks())));
    link_.SendTo(peer, MakeFrame(tag::kAddressList, JoinCommaList(roster_.addresses())));
  }
  if (options_.map != kNoMap) link_.SendToAll(MakeFrame(tag::kMap, options_.map), std::nullopt);
}

void Session::FrameFromPeer(PeerId peer, const std::string& address, std::string_view frame) {
  const Frame f = ReadFrame(frame);
  const std::string payload(f.payload);
  // Looked up again after anything that may run an event loop: the connection may be gone.
  const auto announced = [&] {
    const Guest* g = GuestOf(peer);
    return g && g->nick && *g->nick == payload;
  };

  if (f.tag == tag::kNick) {
    Guest* g = GuestOf(peer);
    const bool first = g && !g->nick;
    if (first) g->nick = payload;
    PlayerEntered(payload, address, first ? std::optional<PeerId>(peer) : std::nullopt);
    link_.SendToAll(MakeFrame(tag::kEntered, JoinPair(payload, address)), peer);
  } else if (f.tag == tag::kQuit) {
    if (!announced()) return;
    GuestOf(peer)->left = true;
    // Its own player, never another of that name; and nobody once that player has gone (an
    // earlier QUIT:, a kick), as the others would take the SAIU: for another of that name.
    const auto own = OwnEntry(peer);
    if (!own) return;
    PlayerLeftAt(*own);
    link_.SendToAll(MakeFrame(tag::kLeft, payload), peer);
  } else if (f.tag == tag::kText) {
    link_.SendToAll(frame, peer);
    ChatLine(payload);
    if (NamesPlayer(payload)) view_.AskForAttention();
  } else if (f.tag == tag::kPing) {
    link_.SendTo(peer, MakeFrame(tag::kPong, kServerPayload));
  } else if (f.tag == tag::kPong) {
    ChatLine("Ping (" + address + "): " + payload);
  } else if (f.tag == tag::kChangeIp) {
    const Pair pair = SplitPair(f.payload);
    const std::string nick(pair.nick);
    const std::string newAddress(pair.address);
    const Guest* g = GuestOf(peer);
    if (!g || !g->nick || *g->nick != nick) return;
    view_.ShowMessage("[" + nick + "," + newAddress + "]");
    // The box ran an event loop: the entry is looked up again. The address is the connection's
    // own player's, not that of the first player of that name.
    if (const auto i = OwnEntry(peer)) {
      roster_.SetAddress(*i, newAddress);
      RosterChanged();
    }
    link_.SendToAll(MakeFrame(tag::kChangeIp, JoinPair(nick, newAddress)), peer);
  } else if (f.tag == tag::kTunnel || f.tag == tag::kTunnelDatagram) {
    TunnelFrameFromPeer(f, peer);
  }
}

void Session::PeerDropped(PeerId peer) {
  guests_.erase(peer);
  // The connection's own player drops out, never another behind the same router (one address);
  // and nobody for an anonymous connection, or one whose player has said QUIT: or been kicked.
  const auto i = OwnEntry(peer);
  if (!i) return;
  const std::string name = roster_.at(*i).nick;
  ChatLine(name + " caiu. (timeout)");
  link_.SendToAll(MakeFrame(tag::kText, " " + name + " caiu. (timeout)"), peer);
  link_.SendToAll(MakeFrame(tag::kLeft, name), peer);
  roster_.Remove(*i);
  RosterChanged();
}

void Session::Kick(const std::string& nick) {
  if (!hosting()) return;
  const auto i = roster_.FindNick(nick);
  if (!i) return;
  const Roster::Key player = roster_.at(*i).key;
  // The player's own connection, if it still has one. Others behind the same router share its
  // address: they stay, and hear of the kick as everyone else does.
  const std::optional<PeerId> own = roster_.at(*i).peer;
  link_.SendToAll(MakeFrame(tag::kText, " " + nick + " foi expulso do chat!"), own);
  link_.SendToAll(MakeFrame(tag::kLeft, nick), own);
  if (own && link_.IsOpen(*own)) {
    // One whose welcome still waits in the queue is closed unwelcomed: nothing comes before it.
    if (link_.IsWelcomed(*own))
      link_.SendTo(*own, MakeFrame(tag::kText, W(" Você foi expulso do chat!")));
    link_.Close(*own);
    guests_.erase(*own);
  }
  if (const auto at = roster_.Find(player)) PlayerLeftAt(*at);
}

// --- A joined player -------------------------------------------------------------------------

void Session::JoinStarted() {
  phase_ = Phase::Joining;
}

void Session::Connected() {
  // A new lobby: nothing of the last one's options or ping carries over.
  options_.monsters = false;
  pingPending_ = false;
  view_.ShowLobbyControls(false);
  if (view_.Nick().empty()) view_.SetNick("Guest" + std::to_string(RandomUpTo(kGuestNumbers)));
  ResetRoster();
  BlockingSleep(kNickDelayMs);
  link_.SendToHost(MakeFrame(tag::kNick, view_.Nick()));
  if (tunnelOn_) link_.SendToHost(MakeFrame(tag::kTunnel, tunnel::kAnnouncement));
  phase_ = Phase::Joined;
  if (services_.openRouter) services_.openRouter(false);
  view_.ShowGreeting();
}

void Session::FrameFromHost(std::string_view frame) {
  const Frame f = ReadFrame(frame);
  const std::string payload(f.payload);

  if (f.tag == tag::kList) {
    roster_.AppendNames(SplitCommaList(payload));
    RosterChanged();
  } else if (f.tag == tag::kAddressList) {
    roster_.AppendAddresses(SplitCommaList(payload));
    RosterChanged();
  } else if (f.tag == tag::kEntered) {
    // A pair without its comma names no address; taking it would leave a name without one.
    const auto comma = payload.find(',');
    if (comma == std::string::npos) return;
    PlayerEntered(payload.substr(0, comma), payload.substr(comma + 1));
  } else if (f.tag == tag::kLeft) {
    if (const auto i = roster_.FindNick(payload)) PlayerLeftAt(*i);
  } else if (f.tag == tag::kText) {
    ChatLine(payload);
    if (NamesPlayer(payload)) view_.AskForAttention();
  } else if (f.tag == tag::kMonsters) {
    options_.monsters = MonstersOn(payload);
    view_.ShowMonsters(options_.monsters);
  } else if (f.tag == tag::kMap) {
    // Only a name from this player's own list is ever taken: it reaches the game's command line.
    if (view_.HasMap(payload)) {
      options_.map = payload;
      view_.ShowMap(options_.map);
      return;
    }
    ChatLine(W("Você não tem o mapa ") + payload + "!");
    link_.SendToHost(
        MakeFrame(tag::kText, view_.Nick() + ": " + W("Não tem o mapa") + " " + payload + "!"));
  } else if (f.tag == tag::kInit) {
    if (!connected()) return;
    ChatLine(std::string(kStartBanner));
    BlockingSleep(kClientLaunchDelayMs);
    // The host may have gone during the pause; the match still starts, as the player was told.
    if (phase_ == Phase::Joined) phase_ = Phase::JoinedMatch;
    Launch();
  } else if (f.tag == tag::kPong) {
    pingPending_ = false;
    const std::uint32_t elapsed = TickCount() - pingStart_;
    const std::string figure = std::to_string(elapsed);
    ChatLine("A resposta do ping foi: " + figure + "ms");
    link_.SendToHost(MakeFrame(tag::kPong, figure));
  } else if (f.tag == tag::kChangeIp) {
    const Pair pair = SplitPair(f.payload);
    const std::string nick(pair.nick);
    const std::string newAddress(pair.address);
    view_.ShowMessage("[" + nick + "," + newAddress + "]");
    // This player's own entry is never looked at: the search starts after it.
    if (const auto i = roster_.FindNick(nick)) {
      roster_.SetAddress(*i, newAddress);
      RosterChanged();
    }
  } else if (f.tag == tag::kTunnel || f.tag == tag::kTunnelDatagram) {
    TunnelFrameFromHost(f);
  }
}

void Session::Disconnected() {
  view_.ShowMessage(W("Você foi desconectado!"));
  view_.ShowDisconnected();
  // A match still running stays on its launch screen until the player comes back from it.
  phase_ = Phase::Idle;
}

void Session::Failed(const std::string& error) {
  const bool joining = phase_ == Phase::Joining;
  if (services_.logFailure) {
    services_.logFailure(joining ? W("entrar no lobby") : W("erro não tratado"), error);
  }
  if (!joining) return;
  // The attempt is over: JOIN may be pressed again.
  phase_ = Phase::Idle;
  view_.ShowMessage(
      W("Erro ao tentar conectar ao servidor. IP inválido ou servidor indisponível."));
}

// --- The player ------------------------------------------------------------------------------

void Session::Say(const std::string& text) {
  const std::string line = view_.Nick() + ": " + text;
  if (inLobby()) SendToLobby(MakeFrame(tag::kText, line));
  ChatLine(line);
}

void Session::Ping() {
  if (!connected() || pingPending_) return;
  link_.SendToHost(MakeFrame(tag::kPing, kServerPayload));
  pingPending_ = true;
  pingStart_ = TickCount();
}

void Session::ChangeOwnAddress(const std::string& address) {
  if (!roster_.empty()) {
    roster_.SetAddress(0, address);
    RosterChanged();
  }
  SendToLobby(MakeFrame(tag::kChangeIp, JoinPair(view_.Nick(), address)));
}

void Session::ChooseMap(const std::string& map) {
  if (!hosting()) return;
  options_.map = map;
  view_.ShowMap(options_.map);
  link_.SendToAll(MakeFrame(tag::kMap, map), std::nullopt);
}

void Session::SetMonsters(bool on) {
  options_.monsters = on;
  link_.SendToAll(MakeFrame(tag::kMonsters, MonstersPayload(on)), std::nullopt);
}

void Session::StartMatch() {
  if (!hosting()) return;
  ChatLine(std::string(kStartBanner));
  OfferTunnel();
  link_.SendToAll(MakeFrame(tag::kInit, kInitPayload), std::nullopt);
  phase_ = Phase::HostedMatch;
  Launch();
}

void Session::Launch() {
  view_.ShowLaunchScreen();
  // Each step goes ahead whatever the one before it gave, as the player sees only the launch
  // screen: a failure leaves its line in the log instead.
  if (services_.enterGameFolder) services_.enterGameFolder();
  const bool tunnelled = StartTunnel();
  std::vector<std::string> addresses = roster_.addresses();
  if (tunnelled) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      addresses[i] = GameTunnel::StandInAddress(i, tunnelPlace);
    }
  }
  if (services_.launchGame) services_.launchGame(addresses, tunnelled, options_);
}

void Session::ReturnFromMatch() {
  if (services_.closeGame) services_.closeGame();
  StopTunnel();
  view_.PlayCue(Cue::Return);
  if (phase_ == Phase::HostedMatch) phase_ = Phase::Hosting;
  if (phase_ == Phase::JoinedMatch) phase_ = Phase::Joined;
  view_.ShowLobbyAgain();
  const std::string line = view_.Nick() + " " + std::string(kReturnLine);
  ChatLine(line);
  SendToLobby(MakeFrame(tag::kText, line));
}

bool Session::NamesPlayer(const std::string& line) const {
  // A line that begins with this player's own name and ":" is one of his own lines.
  const std::string nick = view_.Nick();
  if (line.starts_with(nick + ":")) return false;
  return NamesNick(line, nick);
}

void Session::Leave() {
  if (connected()) link_.SendToHost(MakeFrame(tag::kQuit, view_.Nick()));
}

// --- The game's traffic through the programs ----------------------------------------------

void Session::OfferTunnel() {
  StopTunnel();
  if (!tunnelOn_ || roster_.size() < 2 || roster_.size() > tunnel::kMaxPlayers) return;
  tunnel::Table table;
  table.members = Members(roster_);
  // Each entry's own connection, which must have said TUNL:.
  std::vector<std::optional<PeerId>> peers(1);
  for (std::size_t slot = 1; slot < roster_.size(); ++slot) {
    const std::optional<PeerId> peer = roster_.at(slot).peer;
    const Guest* g = peer ? GuestOf(*peer) : nullptr;
    if (!g || g->left || !g->tunnel || !link_.IsOpen(*peer)) return;
    peers.push_back(peer);
  }
  for (const tunnel::Member& m : table.members) {
    if (!Listable(m)) return;
  }
  if (!tunnel::SlotsOfRoster(table, table.members)) return;  // an entry listed twice

  table.token = services_.random();
  // Where this host's connection sees each player: the others' programs try there first.
  table.seen = {""};
  for (std::size_t slot = 1; slot < peers.size(); ++slot) {
    table.seen.push_back(link_.AddressOf(*peers[slot]));
  }
  // A key for each pair of players, sent to those two only: no player can sign as another.
  const std::size_t players = table.members.size();
  std::vector<SipKey> pairKeys(players * players);
  for (std::size_t a = 0; a < players; ++a) {
    for (std::size_t b = a + 1; b < players; ++b) {
      const std::array<std::uint64_t, 2> words{services_.random(), services_.random()};
      SipKey key;
      std::memcpy(key.data(), words.data(), key.size());
      pairKeys[a * players + b] = pairKeys[b * players + a] = key;
    }
  }
  const auto tableOf = [&](std::size_t slot) {
    tunnel::Table own = table;
    own.ownSlot = slot;
    own.keys.assign(pairKeys.begin() + static_cast<std::ptrdiff_t>(slot * players),
                    pairKeys.begin() + static_cast<std::ptrdiff_t>((slot + 1) * players));
    own.keys[slot] = {};
    return own;
  };
  for (std::size_t slot = 1; slot < peers.size(); ++slot) {
    link_.SendTo(*peers[slot], MakeFrame(tag::kTunnel, tunnel::TablePayload(tableOf(slot))));
  }
  table_ = std::make_shared<tunnel::Table>(tableOf(0));
  tunnelPeers_ = std::move(peers);
  tunnelGates_.resize(tunnelPeers_.size());
}

void Session::TunnelFrameFromHost(const Frame& frame) {
  if (!tunnelOn_) return;
  if (frame.tag == tag::kTunnel) {
    auto table = tunnel::ParseTable(frame.payload);
    table_ = table ? std::make_shared<tunnel::Table>(std::move(*table)) : nullptr;
    return;
  }
  if (!tunnel_) return;
  if (auto relayed = tunnel::ParseRelay(frame.payload)) {
    tunnel_->Relayed(relayed->slot, relayed->packet);
  }
}

void Session::TunnelFrameFromPeer(const Frame& frame, PeerId peer) {
  Guest* g = GuestOf(peer);
  if (!tunnelOn_ || !g) return;
  if (frame.tag == tag::kTunnel) {
    if (frame.payload == tunnel::kAnnouncement) g->tunnel = true;
    return;
  }
  if (!table_) return;
  // Only a player of the match's table relays, only to another player of it.
  std::size_t from = 0;
  for (std::size_t slot = 1; slot < tunnelPeers_.size(); ++slot) {
    if (tunnelPeers_[slot] == peer) from = slot;
  }
  if (from == 0 || !tunnelGates_[from].Admit(tunnel::Clock::now())) return;
  // Read, not copied: most packets only pass through, as they came, behind the sender's slot.
  const auto relayed = tunnel::ReadRelayHeader(frame.payload);
  if (!relayed || relayed->slot == from || relayed->slot >= tunnelPeers_.size() ||
      relayed->token != table_->token || relayed->sender != from) {
    return;
  }
  if (relayed->slot == 0) {
    const auto own = tunnel::ParseRelay(frame.payload);
    if (own && tunnel_) tunnel_->Relayed(from, own->packet);
    return;
  }
  if (const auto to = tunnelPeers_[relayed->slot]) {
    link_.SendBytesTo(*to, tunnel::RelayFrameBytes(from, relayed->escaped));
  }
}

bool Session::StartTunnel() {
  tunnel_.reset();
  if (!tunnelOn_ || !table_) return false;
  const auto slotOf = tunnel::SlotsOfRoster(*table_, Members(roster_));
  if (!slotOf) {
    if (services_.logFailure) {
      services_.logFailure(W("túnel do jogo"),
                           W("a lista de jogadores mudou desde o início da partida"));
    }
    return false;
  }
  GameTunnel::RelaySend relay;
  if (hosting()) {
    relay = [this](std::size_t slot, std::string_view packet) {
      if (slot >= tunnelPeers_.size() || !tunnelPeers_[slot]) return;
      link_.SendTo(*tunnelPeers_[slot],
                   MakeFrame(tag::kTunnelDatagram, tunnel::RelayPayload(0, packet)));
    };
  } else {
    relay = [this](std::size_t slot, std::string_view packet) {
      link_.SendToHost(MakeFrame(tag::kTunnelDatagram, tunnel::RelayPayload(slot, packet)));
    };
    // The host is where this player's lobby connection goes: the address typed to join it,
    // which reaches it through its router even when its table lists its own network's address.
    if (!table_->seen.empty()) table_->seen[0] = link_.HostAddress();
  }
  const std::vector<std::string> names = roster_.nicks();
  const auto report = [this, names](std::size_t index, bool direct) {
    if (index >= names.size()) return;
    view_.AddNotice(
        "Jogo com " + names[index] +
        (direct ? ": direto." : W(": pelo host (não se abriu caminho direto entre os dois).")));
  };
  tunnel_ =
      std::make_unique<GameTunnel>(table_, *slotOf, view_.OwnAddress(), relay, report, tunnelPlace);
  for (const GameTunnel::Failure& failure : tunnel_->Start()) {
    if (services_.logFailure) services_.logFailure(W("túnel do jogo"), failure.reason);
    if (failure.rosterIndex == 0 || failure.rosterIndex >= names.size()) continue;
    view_.AddNotice("Jogo com " + names[failure.rosterIndex] +
                    W(": sem caminho (este programa não pôde ocupar ") + failure.reason + ").");
  }
  return true;
}

void Session::StopTunnel() {
  tunnel_.reset();
  table_.reset();
  tunnelPeers_.clear();
  tunnelGates_.clear();
}

}  // namespace vh
