// One player's end of the tunnel during a match (the frames and packets: lobby/tunnel.h).
//
// The game binds 127.0.0.1 on the game's port; for the other player at roster index i the tunnel
// binds 127.0.0.(1+i) on the same port and stands in for that player. What the game sends there
// goes out as a packet from this machine's own address on the game's port (the port the router's
// forwards name) to the other player's program, and through the host as well until that program
// says it hears the direct ones. Probes go out on that port five times a second from the start,
// so each router has sent before the other side's first packet arrives: that is what opens a
// port-restricted router, and the packets never depend on which outside port a router picks.
// What arrives, either way, is handed to the game from the stand-in of the player who sent it,
// once its tag shows it is that player's (lobby/tunnel.h).
//
// Through the relay server: where both players have an allocation on the same server
// (lobby/turnudp.h) and each has learnt the other's relayed address, this player's packets go to
// that address through its own allocation as well, for as long as the other player does not say
// it hears the direct ones; what comes back that way is taken as it is from the host, once its
// tag shows it is that player's. While packets come from the other player through the server,
// the host carries nothing between them: the server's path is UDP, and a lost datagram holds up
// none after it, as the host's TCP connection does.
//
// Where another player is: until its first direct packet, wherever its lobby connection shows it
// (on the host, the address its connection comes from; on a joined player, for the host, the
// address this player connected to; for another joined player, where the host sees it), and at
// its table address too, when that is another one (a host behind forwards made by hand lists its
// own network's address). Then wherever its newest direct packet came from.
#pragma once

#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/game.h"
#include "lobby/stun.h"
#include "lobby/tunnel.h"

namespace vh {

// Where the game and the stand-ins are: 127.0.0.1 and on, the game's port. Tests move them, so
// that several players fit on one machine.
struct TunnelPlace {
  std::uint32_t loopback = 0x7F000001;
  quint16 port = kGamePort;
};

class GameTunnel : public QObject {
  Q_OBJECT
 public:
  using Place = TunnelPlace;
  // A packet for the host to pass on to the player at `slot` (on the host: to send to that
  // player's connection).
  using RelaySend = std::function<void(std::size_t slot, std::string_view packet)>;
  // How another player's packets come: straight from it, through the relay server, through the
  // host.
  enum class Path : std::uint8_t { kDirect, kServer, kHost };
  // Once for each other player (by roster index), when its path is known.
  using PathReport = std::function<void(std::size_t rosterIndex, Path path)>;
  // This player's allocation on the relay server, as the tunnel uses it: a peer's relayed
  // address let in (`bind`), and a packet to it (`send`: false when it could not go).
  struct ServerPath {
    std::function<void(const stun::Address& peer)> bind;
    std::function<bool(const stun::Address& peer, std::string_view packet)> send;
  };

  // `slotOf`: the slot of each roster entry, this player first (tunnel::SlotsOfRoster).
  // `localAddress`: this machine's address that the others reach (through the router's forwards
  // where there are some); "" sends nothing directly, nor does the game's or a stand-in's address.
  // The table is the session's own: shared, never copied (a client's session sets where the
  // host is in it before the tunnel starts).
  GameTunnel(std::shared_ptr<const tunnel::Table> table, std::vector<std::size_t> slotOf,
             const std::string& localAddress, RelaySend relay, PathReport report, Place place,
             QObject* parent = nullptr);
  GameTunnel(tunnel::Table table, std::vector<std::size_t> slotOf, const std::string& localAddress,
             RelaySend relay, PathReport report, Place place = {})
      : GameTunnel(std::make_shared<const tunnel::Table>(std::move(table)), std::move(slotOf),
                   localAddress, std::move(relay), std::move(report), place) {}
  ~GameTunnel() override;

  // A socket that could not be bound: the direct one (`rosterIndex` 0; every packet then goes
  // through the host), or the stand-in of the player at `rosterIndex`, whose game and this
  // player's cannot talk at all: no path is ever reported for it.
  struct Failure {
    std::size_t rosterIndex = 0;
    std::string reason;  // "127.0.0.3:8500: " and the system's words
  };
  // Binds every socket; the tunnel goes on with those that could be bound.
  std::vector<Failure> Start();
  // A TDGR: packet from the host, sent by the player at `slot`.
  void Relayed(std::size_t slot, std::string_view packet);
  // The relay server's path, once this player has an allocation there; then each other player's
  // relayed address as the host passes it on, and what comes from such an address.
  void UseServer(ServerPath path) { server_ = std::move(path); }
  void PeerAtServer(std::size_t slot, const stun::Address& relayed);
  void FromServer(const stun::Address& from, std::string_view packet);

  // The loopback address the game binds, and the one standing in for roster index i (i >= 1).
  static std::string StandInAddress(std::size_t rosterIndex, const Place& place = {});

  static constexpr std::chrono::milliseconds kProbeInterval{200};
  // Heard from the other side, but not told by then that it hears the direct packets: its path
  // is reported as through the host. Counted from the first word, as a client's program starts
  // its tunnel 4 s after the host's.
  static constexpr std::chrono::milliseconds kSettle{3000};

 private:
  struct Peer {
    std::size_t rosterIndex = 0;
    std::size_t slot = 0;
    SipKey key{};
    // Where packets go until one comes directly from it, first the likelier; then the address
    // it came from alone.
    std::vector<QHostAddress> candidates;
    QHostAddress address;
    quint16 port = 0;
    std::unique_ptr<QUdpSocket> standIn;
    tunnel::PeerPath path;
    bool reported = false;
    std::optional<tunnel::Clock::time_point> firstHeard;
    // Its relayed address on the server, and when a packet last came from there.
    std::optional<stun::Address> atServer;
    std::optional<tunnel::Clock::time_point> heardServer;
    bool ServerAlive(tunnel::Clock::time_point now) const {
      return heardServer && now - *heardServer < tunnel::PeerPath::kSilence;
    }
  };
  Peer* PeerAtSlot(std::size_t slot);
  // The player of the match a packet is from, when it carries the match's token and that
  // player's tag for this pair; null otherwise.
  Peer* SignedBy(std::string_view bytes, const std::optional<tunnel::Packet>& packet);
  void ReadGame(Peer& peer);
  void ReadDirect();
  struct Sender {
    QHostAddress address;
    quint16 port = 0;
  };
  // A packet whose tag is the peer's; `direct`: where it came from, when not through the host or
  // the server (`viaServer`).
  void Accept(Peer& peer, const tunnel::Packet& packet, const std::optional<Sender>& direct,
              bool viaServer = false);
  // Its datagram to the game, unless it is a probe or was handed over already.
  void Deliver(Peer& peer, const tunnel::Packet& packet);
  void Send(Peer& peer, std::string_view datagram);
  void Probe();

  QHostAddress GameAddress() const;

  std::shared_ptr<const tunnel::Table> table_;
  Place place_;
  std::string localAddress_;
  RelaySend relay_;
  PathReport report_;
  ServerPath server_;
  std::vector<Peer> peers_;
  QUdpSocket direct_;
  QTimer probe_;
};

}  // namespace vh
