// The game's traffic through the programs: the table the host hands out, the relay through the
// host, and the tunnel of each match (lobby/tunnel.h, lobby/gametunnel.h).
#include <QLineEdit>
#include <QRandomGenerator>
#include <array>
#include <cstring>

#include "app/form1.h"
#include "app/qtext.h"
#include "base/text.h"
#include "lobby/gametunnel.h"
#include "lobby/transport.h"

namespace vh {
namespace {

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

void TForm1::OfferTunnel() {
  tunnelTable_.reset();
  tunnelConnections_.clear();
  tunnelGates_.clear();
  if (!Tunel || roster.size() < 2 || roster.size() > tunnel::kMaxPlayers) return;
  tunnel::Table table;
  table.members = Members(roster);
  std::vector<QPointer<Connection>> connections(1);
  for (std::size_t slot = 1; slot < table.members.size(); ++slot) {
    const tunnel::Member& m = table.members[slot];
    // By nickname: a player's address in the roster is the one it gave with /changeip, if any.
    Connection* found = nullptr;
    for (Connection* c : ServerSocket1->connections()) {
      if (c->isOpen() && !c->leftLobby && c->announcedNick == m.nick) {
        // Two connections for one name: which one is that player's cannot be told.
        if (found) return;
        found = c;
      }
    }
    if (!found || !found->announcedTunnel) return;
    connections.emplace_back(found);
  }
  for (const tunnel::Member& m : table.members) {
    if (!Listable(m)) return;
  }
  if (!tunnel::SlotsOfRoster(table, table.members)) return;  // an entry listed twice

  table.token = QRandomGenerator::system()->generate64();
  // Where this host's connection sees each player: the others' programs try there first.
  table.seen = {""};
  for (std::size_t slot = 1; slot < connections.size(); ++slot) {
    table.seen.push_back(connections[slot]->address());
  }
  // A key for each pair of players, sent to those two only: no player can sign as another.
  const std::size_t players = table.members.size();
  std::vector<SipKey> pairKeys(players * players);
  for (std::size_t a = 0; a < players; ++a) {
    for (std::size_t b = a + 1; b < players; ++b) {
      std::array<quint32, 4> words;
      QRandomGenerator::system()->generate(words.begin(), words.end());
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
  for (std::size_t slot = 1; slot < connections.size(); ++slot) {
    connections[slot]->SendText(
        Terminated(MakeFrame(tag::kTunnel, tunnel::TablePayload(tableOf(slot)))));
  }
  table = tableOf(0);
  tunnelTable_ = table;
  tunnelConnections_ = std::move(connections);
  tunnelGates_.resize(tunnelConnections_.size());
}

void TForm1::TunnelFrameFromHost(const Frame& frame) {
  if (!Tunel) return;
  if (frame.tag == tag::kTunnel) {
    tunnelTable_ = tunnel::ParseTable(frame.payload);
    return;
  }
  if (!tunnel_) return;
  if (auto relayed = tunnel::ParseRelay(frame.payload)) {
    tunnel_->Relayed(relayed->slot, relayed->packet);
  }
}

void TForm1::TunnelFrameFromClient(const Frame& frame, Connection* socket) {
  if (!Tunel || !socket) return;
  if (frame.tag == tag::kTunnel) {
    if (frame.payload == tunnel::kAnnouncement) socket->announcedTunnel = true;
    return;
  }
  if (!tunnelTable_) return;
  // Only a player of the match's table relays, only to another player of it.
  std::size_t from = 0;
  for (std::size_t slot = 1; slot < tunnelConnections_.size(); ++slot) {
    if (tunnelConnections_[slot] == socket) from = slot;
  }
  if (from == 0 || !tunnelGates_[from].Admit(tunnel::Clock::now())) return;
  // Read, not copied: most packets only pass through, as they came, behind the sender's slot.
  const auto relayed = tunnel::ReadRelayHeader(frame.payload);
  if (!relayed || relayed->slot == from || relayed->slot >= tunnelConnections_.size() ||
      relayed->token != tunnelTable_->token || relayed->sender != from) {
    return;
  }
  if (relayed->slot == 0) {
    const auto own = tunnel::ParseRelay(frame.payload);
    if (own && tunnel_) tunnel_->Relayed(from, own->packet);
    return;
  }
  if (Connection* to = tunnelConnections_[relayed->slot]) {
    to->SendText(tunnel::RelayFrameBytes(from, relayed->escaped));
  }
}

bool TForm1::StartTunnel() {
  tunnel_.reset();
  if (!Tunel || !tunnelTable_) return false;
  const auto slotOf = tunnel::SlotsOfRoster(*tunnelTable_, Members(roster));
  if (!slotOf) {
    LogFailure(W("túnel do jogo"), W("a lista de jogadores mudou desde o início da partida"));
    return false;
  }
  GameTunnel::RelaySend relay;
  if (IsHost) {
    relay = [this](std::size_t slot, std::string_view packet) {
      if (slot >= tunnelConnections_.size()) return;
      if (Connection* to = tunnelConnections_[slot]) {
        to->SendText(Terminated(MakeFrame(tag::kTunnelDatagram, tunnel::RelayPayload(0, packet))));
      }
    };
  } else {
    relay = [this](std::size_t slot, std::string_view packet) {
      SendToHost(MakeFrame(tag::kTunnelDatagram, tunnel::RelayPayload(slot, packet)));
    };
  }
  const std::vector<std::string> names = roster.nicks();
  const auto report = [this, names](std::size_t index, bool direct) {
    if (index >= names.size()) return;
    AddNotice(
        "Jogo com " + names[index] +
        (direct ? ": direto." : W(": pelo host (não se abriu caminho direto entre os dois).")));
  };
  tunnel::Table table = *tunnelTable_;
  // The host is where this player's lobby connection goes: the address typed to join it, which
  // reaches it through its router even when its table lists its own network's address.
  if (!IsHost && !table.seen.empty()) table.seen[0] = ClientSocket1->address();
  tunnel_ = std::make_unique<GameTunnel>(std::move(table), *slotOf, B(HostIP->text()), relay,
                                         report, tunnelPlace);
  for (const GameTunnel::Failure& failure : tunnel_->Start()) {
    LogFailure(W("túnel do jogo"), failure.reason);
    if (failure.rosterIndex == 0 || failure.rosterIndex >= names.size()) continue;
    AddNotice("Jogo com " + names[failure.rosterIndex] +
              W(": sem caminho (este programa não pôde ocupar ") + failure.reason + ").");
  }
  return true;
}

void TForm1::StopTunnel() {
  tunnel_.reset();
  tunnelTable_.reset();
  tunnelConnections_.clear();
  tunnelGates_.clear();
}

}  // namespace vh
