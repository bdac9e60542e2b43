#include "lobby/session.h"

#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <cstring>

#include "base/ipv4.h"
#include "base/text.h"
#include "lobby/mention.h"
#include "platform/clock.h"
#include "platform/mapfiles.h"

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
// A map's pieces go out every kMapTickMs, at most kPiecesPerTick to a player, only while the
// system has taken every byte sent to it before and the player has said it took all but
// mapshare::kWindowBytes of them: at most 6.5 MB/s to each player, and a chat frame queued
// behind at most 32 KiB of the file, however slowly the player's program reads.
constexpr int kMapTickMs = 5;
constexpr int kPiecesPerTick = 8;
// A player may ask for the host's file this many times for one map: a member asking again and
// again cannot keep the host sending.
constexpr int kMaxMapSends = 3;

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
  if (services_.openGameRelay) services_.openGameRelay();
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
  // Whether the connection's first NICK: was `nick`; looked up again after anything that may run
  // an event loop, as the connection may be gone.
  const auto announced = [&](std::string_view nick) {
    const Guest* g = GuestOf(peer);
    return g && g->nick && *g->nick == nick;
  };

  if (f.tag == tag::kOwnAddress) {
    // Only another program of the relay server reports where it is, and only before its player
    // is listed under the server's address.
    const Guest* g = GuestOf(peer);
    if (g && !g->nick && link_.ThroughServer(peer) && ParsePlainIPv4(f.payload)) {
      link_.SetAddress(peer, payload);
    }
  } else if (f.tag == tag::kNick) {
    Guest* g = GuestOf(peer);
    const bool first = g && !g->nick;
    if (first) g->nick = payload;
    PlayerEntered(payload, address, first ? std::optional<PeerId>(peer) : std::nullopt);
    link_.SendToAll(MakeFrame(tag::kEntered, JoinPair(payload, address)), peer);
  } else if (f.tag == tag::kQuit) {
    if (!announced(payload)) return;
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
    if (!announced(nick)) return;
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
  } else if (f.tag == tag::kTunnelServer) {
    ServerFrameFromPeer(f.payload, peer);
  } else if (f.tag == tag::kMapInfo || f.tag == tag::kMapCheck || f.tag == tag::kMapAck) {
    MapFrameFromPeer(f, peer);
  }
}

void Session::PeerDropped(PeerId peer) {
  guests_.erase(peer);
  sending_.erase(peer);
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
  ownThroughServer_.clear();
}

void Session::Connected() {
  // A new lobby: nothing of the last one's options or ping carries over.
  options_.monsters = false;
  pingPending_ = false;
  view_.ShowLobbyControls(false);
  if (view_.Nick().empty()) view_.SetNick("Guest" + std::to_string(RandomUpTo(kGuestNumbers)));
  ResetRoster();
  BlockingSleep(kNickDelayMs);
  if (!ownThroughServer_.empty()) link_.SendToHost(MakeFrame(tag::kOwnAddress, ownThroughServer_));
  link_.SendToHost(MakeFrame(tag::kNick, view_.Nick()));
  if (tunnelOn_) link_.SendToHost(MakeFrame(tag::kTunnel, tunnel::kAnnouncement));
  link_.SendToHost(MakeFrame(tag::kMapInfo, mapshare::kAnnouncement));
  phase_ = Phase::Joined;
  if (services_.openRouter) services_.openRouter(false);
  if (services_.openGameRelay) services_.openGameRelay();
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
    hostMap_ = payload;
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
  } else if (f.tag == tag::kTunnelServer) {
    ServerFrameFromHost(f.payload);
  } else if (f.tag == tag::kMapInfo || f.tag == tag::kMapCheck || f.tag == tag::kMapPiece) {
    MapFrameFromHost(f);
  }
}

void Session::Disconnected() {
  if (receiver_.active()) {
    view_.AddNotice("Mapa " + mapshare::Shown(receiver_.info().name) +
                    W(": a transferência parou em ") + std::to_string(receiver_.percent()) +
                    W("% (o host saiu); nada foi gravado."));
  }
  receiver_.Cancel();
  hostMap_.clear();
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
  OfferMap(map);
}

void Session::SetMonsters(bool on) {
  options_.monsters = on;
  link_.SendToAll(MakeFrame(tag::kMonsters, MonstersPayload(on)), std::nullopt);
}

void Session::StartMatch() {
  if (!hosting()) return;
  TellMissingMaps();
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
  atServer_.assign(tunnelPeers_.size(), std::nullopt);
  serverTakers_.assign(tunnelPeers_.size(), false);
  if (services_.gameRelayAddress) atServer_[0] = services_.gameRelayAddress();
}

std::size_t Session::SlotOf(PeerId peer) const {
  for (std::size_t slot = 1; slot < tunnelPeers_.size(); ++slot) {
    if (tunnelPeers_[slot] == peer) return slot;
  }
  return 0;
}

void Session::ServerFrameFromPeer(std::string_view payload, PeerId peer) {
  if (!tunnelOn_ || !table_ || atServer_.empty() || !atServer_[0]) return;
  const std::size_t from = SlotOf(peer);
  const auto relayed = stun::ParseAddress(payload);
  // A player of the match, once, at an address of this host's own relay server: no player can
  // send the others' games to any other address.
  if (from == 0 || serverTakers_[from] || !relayed || relayed->ip != atServer_[0]->ip) return;
  serverTakers_[from] = true;
  // The newcomer learns every relayed address known, the host's first; the others learn its.
  for (std::size_t slot = 0; slot < atServer_.size(); ++slot) {
    if (slot == from || !atServer_[slot]) continue;
    link_.SendTo(peer, MakeFrame(tag::kTunnelServer,
                                 std::to_string(slot) + "," + stun::ToString(*atServer_[slot])));
  }
  const std::string frame =
      MakeFrame(tag::kTunnelServer, std::to_string(from) + "," + stun::ToString(*relayed));
  for (std::size_t slot = 1; slot < tunnelPeers_.size(); ++slot) {
    if (slot != from && serverTakers_[slot] && tunnelPeers_[slot])
      link_.SendTo(*tunnelPeers_[slot], frame);
  }
  PlayerAtServer(from, *relayed);
}

void Session::ServerFrameFromHost(std::string_view payload) {
  if (!tunnelOn_ || !table_) return;
  const auto comma = payload.find(',');
  if (comma == std::string_view::npos) return;
  const auto slot = tunnel::ParseSlot(payload.substr(0, comma));
  const auto relayed = stun::ParseAddress(payload.substr(comma + 1));
  if (!slot || !relayed || *slot >= atServer_.size() || *slot == table_->ownSlot) return;
  PlayerAtServer(*slot, *relayed);
}

void Session::PlayerAtServer(std::size_t slot, const stun::Address& relayed) {
  atServer_[slot] = relayed;
  if (tunnel_) tunnel_->PeerAtServer(slot, relayed);
}

void Session::TunnelFrameFromHost(const Frame& frame) {
  if (!tunnelOn_) return;
  if (frame.tag == tag::kTunnel) {
    auto table = tunnel::ParseTable(frame.payload);
    table_ = table ? std::make_shared<tunnel::Table>(std::move(*table)) : nullptr;
    atServer_.assign(table_ ? table_->members.size() : 0, std::nullopt);
    // This player's relayed address, for the others' programs: the host passes it on.
    const auto own = services_.gameRelayAddress ? services_.gameRelayAddress() : std::nullopt;
    if (table_ && own) link_.SendToHost(MakeFrame(tag::kTunnelServer, stun::ToString(*own)));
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
  const std::size_t from = SlotOf(peer);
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
  const auto report = [this, names](std::size_t index, GameTunnel::Path path) {
    if (index >= names.size()) return;
    const char* how = path == GameTunnel::Path::kDirect ? ": direto."
                      : path == GameTunnel::Path::kServer
                          ? ": pelo servidor (não se abriu caminho direto entre os dois)."
                          : ": pelo host (não se abriu caminho direto entre os dois).";
    view_.AddNotice("Jogo com " + names[index] + W(how));
  };
  tunnel_ =
      std::make_unique<GameTunnel>(table_, *slotOf, view_.OwnAddress(), relay, report, tunnelPlace);
  if (services_.gameRelayAddress && services_.gameRelayAddress()) {
    tunnel_->UseServer(services_.gameRelay);
    if (services_.receiveFromGameRelay) {
      services_.receiveFromGameRelay([this](const stun::Address& from, std::string_view packet) {
        if (tunnel_) tunnel_->FromServer(from, packet);
      });
    }
    for (std::size_t slot = 0; slot < atServer_.size(); ++slot) {
      if (atServer_[slot] && slot != table_->ownSlot) tunnel_->PeerAtServer(slot, *atServer_[slot]);
    }
  }
  for (const GameTunnel::Failure& failure : tunnel_->Start()) {
    if (services_.logFailure) services_.logFailure(W("túnel do jogo"), failure.reason);
    if (failure.rosterIndex == 0 || failure.rosterIndex >= names.size()) continue;
    view_.AddNotice("Jogo com " + names[failure.rosterIndex] +
                    W(": sem caminho (este programa não pôde ocupar ") + failure.reason + ").");
  }
  return true;
}

void Session::StopTunnel() {
  if (tunnel_ && services_.receiveFromGameRelay) services_.receiveFromGameRelay(nullptr);
  tunnel_.reset();
  table_.reset();
  tunnelPeers_.clear();
  tunnelGates_.clear();
  atServer_.clear();
  serverTakers_.clear();
}

// --- The same map for everyone -------------------------------------------------------------

std::string Session::GameFolder() const {
  return services_.gameFolder ? services_.gameFolder() : std::string();
}

void Session::SendToMapTakers(std::string_view frame, std::optional<PeerId> except) {
  for (const auto& [peer, g] : guests_) {
    if (peer != except && g.maps && link_.IsOpen(peer)) link_.SendTo(peer, frame);
  }
}

void Session::OfferMap(const std::string& map) {
  offered_.reset();
  sending_.clear();
  for (auto& [peer, g] : guests_) {
    g.mapState.reset();
    g.mapSends = 0;
  }
  if (map == kNoMap) return;
  // The host's own list holds only its folder's files; the name is checked all the same, as the
  // others check it.
  if (!mapshare::IsPlainMapName(map)) {
    view_.AddNotice("Mapa " + mapshare::Shown(map) +
                    W(": o nome não serve para enviar o arquivo."));
    return;
  }
  const std::string folder = GameFolder();
  if (folder.empty()) return;
  FileRead read = ReadWholeFile(folder, map, mapshare::kMaxBytes);
  if (!read.bytes) {
    view_.AddNotice("Mapa " + mapshare::Shown(map) +
                    W(": o arquivo não será enviado aos outros (") +
                    (read.error == "too large" ? W("maior que 16 MiB") : read.error) + ").");
    return;
  }
  const std::string digest = Sha256Hex(*read.bytes);
  offered_ = OfferedMap{{map, read.bytes->size(), digest},
                        std::make_shared<const std::string>(std::move(*read.bytes))};
  SendToMapTakers(MakeFrame(tag::kMapInfo, mapshare::InfoPayload(offered_->info)), std::nullopt);
}

void Session::MapFrameFromPeer(const Frame& frame, PeerId peer) {
  Guest* g = GuestOf(peer);
  if (!g) return;
  if (frame.tag == tag::kMapInfo) {
    if (frame.payload != mapshare::kAnnouncement || g->maps) return;
    g->maps = true;
    if (offered_) {
      link_.SendTo(peer, MakeFrame(tag::kMapInfo, mapshare::InfoPayload(offered_->info)));
    }
    return;
  }
  if (frame.tag == tag::kMapAck) {
    const auto ack = mapshare::ParseAck(frame.payload);
    const auto s = sending_.find(peer);
    if (!ack || !offered_ || s == sending_.end() || ack->digest != offered_->info.digest) return;
    // Never more than was sent: a player cannot open the window wider by saying it has more.
    s->second.acked = std::max(s->second.acked, std::min(ack->received, s->second.offset));
    return;
  }
  const auto check = mapshare::ParseCheck(frame.payload);
  if (!g->maps || !g->nick || !offered_ || !check || check->digest != offered_->info.digest) return;
  if (g->mapState != check->state) {
    g->mapState = check->state;
    const mapshare::Status status{check->state, *g->nick, offered_->info.name};
    view_.AddNotice(mapshare::StatusLine(status));
    SendToMapTakers(MakeFrame(tag::kMapCheck, mapshare::StatusPayload(status)), peer);
  }
  const bool lacks =
      check->state == mapshare::State::Missing || check->state == mapshare::State::Differs;
  if (!check->want || !lacks || sending_.count(peer) || g->mapSends >= kMaxMapSends) return;
  ++g->mapSends;
  sending_[peer] = Sending{};
  if (!mapTimer_) {
    mapTimer_ = std::make_unique<QTimer>();
    mapTimer_->setInterval(kMapTickMs);
    QObject::connect(mapTimer_.get(), &QTimer::timeout, [this] { SendMapPieces(); });
  }
  if (!mapTimer_->isActive()) mapTimer_->start();
}

void Session::SendMapPieces() {
  for (auto it = sending_.begin(); it != sending_.end();) {
    const PeerId peer = it->first;
    Sending& s = it->second;
    if (!offered_ || !link_.IsOpen(peer)) {
      it = sending_.erase(it);
      continue;
    }
    const std::string& bytes = *offered_->bytes;
    for (int n = 0; n < kPiecesPerTick && (!s.started || s.offset < bytes.size()) &&
                    s.offset - s.acked < mapshare::kWindowBytes && link_.Waiting(peer) == 0;
         ++n) {
      const std::string_view piece =
          std::string_view(bytes).substr(s.offset, mapshare::kPieceBytes);
      link_.SendTo(peer, MakeFrame(tag::kMapPiece,
                                   mapshare::PiecePayload(offered_->info.digest, s.offset, piece)));
      s.offset += piece.size();
      s.started = true;
    }
    if (s.started && s.offset >= bytes.size()) {
      it = sending_.erase(it);
    } else {
      ++it;
    }
  }
  if (sending_.empty() && mapTimer_) mapTimer_->stop();
}

void Session::TellMissingMaps() {
  if (!offered_) return;
  std::string missing;
  for (const Roster::Entry& e : roster_.entries()) {
    const Guest* g = e.peer ? GuestOf(*e.peer) : nullptr;
    if (!g || !g->maps || !g->mapState) continue;
    std::string why;
    switch (*g->mapState) {
      case mapshare::State::Same:
      case mapshare::State::Received:
        continue;
      case mapshare::State::Missing:
        why = W("não tem");
        break;
      case mapshare::State::Differs:
        why = "tem outro arquivo";
        break;
      case mapshare::State::Failed:
        why = W("a transferência falhou");
        break;
    }
    if (sending_.count(*e.peer)) why += ", recebendo";
    missing += (missing.empty() ? "" : ", ") + e.nick + " (" + why + ")";
  }
  if (missing.empty()) return;
  view_.AddNotice("Ainda sem o mapa " + mapshare::Shown(offered_->info.name) + ": " + missing +
                  ".");
}

void Session::MapFrameFromHost(const Frame& frame) {
  if (!connected()) return;
  if (frame.tag == tag::kMapPiece) {
    MapPieceFromHost(frame.payload);
  } else if (frame.tag == tag::kMapCheck) {
    if (const auto status = mapshare::ParseStatus(frame.payload)) {
      view_.AddNotice(mapshare::StatusLine(*status));
    }
  } else if (const auto info = mapshare::ParseInfo(frame.payload)) {
    MapChecked(*info);
  }
}

void Session::MapChecked(const mapshare::MapInfo& info) {
  using mapshare::Shown;
  if (receiver_.active()) {
    view_.AddNotice("Mapa " + Shown(receiver_.info().name) +
                    W(": a transferência foi interrompida (o host escolheu outro mapa)."));
    receiver_.Cancel();
  }
  // Nothing of a name that is not a plain map file's, nor of a file larger than any map sent, is
  // ever taken: no file outside the game folder, no device, no folder is ever written.
  if (!mapshare::IsPlainMapName(info.name)) {
    view_.AddNotice("Mapa " + Shown(info.name) +
                    W(": o host deu um nome que não é de um arquivo de mapa; nada será recebido."));
    return;
  }
  if (info.size > mapshare::kMaxBytes) {
    view_.AddNotice("Mapa " + Shown(info.name) + W(": maior que 16 MiB; nada será recebido."));
    return;
  }
  const std::string folder = GameFolder();
  const mapshare::MapFolder::Compared compared = mapFolder_.Compare(folder, info);
  for (const std::string& line : compared.lines) view_.AddNotice(line);
  const bool lacks = compared.state != mapshare::State::Same;
  const bool want = lacks && receiveMaps_ && !folder.empty();
  link_.SendToHost(
      MakeFrame(tag::kMapCheck, mapshare::CheckPayload({info.digest, compared.state, want})));
  view_.AddNotice(mapshare::StatusLine({compared.state, W("Você"), info.name}));
  if (!lacks) {
    MapInPlace(info.name);
  } else if (want) {
    receiver_.Begin(info);
    view_.AddNotice("Mapa " + Shown(info.name) + ": recebendo o arquivo do host (" +
                    std::to_string(info.size) + " bytes)...");
  } else if (!receiveMaps_) {
    view_.AddNotice("Mapa " + Shown(info.name) +
                    W(": não será recebido ([Jogo] ReceberMapas=0 em ruzazezu.ini)."));
  }
}

void Session::MapPieceFromHost(std::string_view payload) {
  using mapshare::Receiver;
  using mapshare::Shown;
  const auto piece = mapshare::ParsePiece(payload);
  if (!piece) return;
  const mapshare::MapInfo info = receiver_.info();
  const std::uint64_t before = receiver_.received();
  const Receiver::Step step = receiver_.Take(*piece);
  if ((step == Receiver::Step::Continue || step == Receiver::Step::Progress) &&
      receiver_.received() / mapshare::kAckBytes != before / mapshare::kAckBytes) {
    link_.SendToHost(
        MakeFrame(tag::kMapAck, mapshare::AckPayload({info.digest, receiver_.received()})));
  }
  if (step == Receiver::Step::Progress) {
    view_.AddNotice("Mapa " + Shown(info.name) + ": " + std::to_string(receiver_.percent()) +
                    "% (" + std::to_string(receiver_.received()) + " de " +
                    std::to_string(info.size) + " bytes)");
  } else if (step == Receiver::Step::Failed) {
    view_.AddNotice("Mapa " + Shown(info.name) + W(": descartado, ") + receiver_.why() +
                    W("; nada foi gravado."));
    link_.SendToHost(MakeFrame(
        tag::kMapCheck, mapshare::CheckPayload({info.digest, mapshare::State::Failed, false})));
  } else if (step == Receiver::Step::Done) {
    const std::string bytes = receiver_.TakeBytes();
    const mapshare::MapFolder::Installed installed = mapFolder_.Install(GameFolder(), info, bytes);
    for (const std::string& line : installed.lines) view_.AddNotice(line);
    const mapshare::State state =
        installed.ok ? mapshare::State::Received : mapshare::State::Failed;
    if (installed.ok) {
      view_.AddNotice("Mapa " + Shown(info.name) + ": recebido do host (" +
                      std::to_string(info.size) + " bytes, SHA-256 conferido).");
    }
    link_.SendToHost(
        MakeFrame(tag::kMapCheck, mapshare::CheckPayload({info.digest, state, false})));
    if (installed.ok) MapInPlace(info.name);
  }
}

void Session::MapInPlace(const std::string& name) {
  view_.MapListChanged();
  // Taken as MAPA: takes a name: only while it is still the host's choice, from this player's
  // own list.
  if (name != hostMap_ || !view_.HasMap(name)) return;
  options_.map = name;
  view_.ShowMap(options_.map);
}

}  // namespace vh
