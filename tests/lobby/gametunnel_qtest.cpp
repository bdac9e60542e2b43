// Three players' tunnels in one process, each with a stand-in game on loopback addresses of its
// own (127.N.0.1, the stand-ins 127.N.0.2 and on) and its direct socket on 127.0.0.1N; the host's
// relay is a function between them, as the host's program would be.
#include "lobby/gametunnel.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace vh {
namespace {

using test::FreePort;
using test::LoopbackAddressesBindApart;
using test::Pump;
using test::WaitFor;

constexpr std::size_t kPlayers = 3;
constexpr std::uint64_t kToken = 0x5eed5eed5eed5eedULL;

// The key the host would give players a and b, for them alone.
SipKey PairKey(std::size_t a, std::size_t b) {
  SipKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(0x40 + 16 * std::min(a, b) + std::max(a, b) + i);
  return key;
}

// Player `own`'s table of `members`, with the keys of its own pairs only.
tunnel::Table TableOf(const std::vector<tunnel::Member>& members, std::size_t own) {
  tunnel::Table table{kToken, own, members, std::vector<std::string>(members.size()), {}};
  for (std::size_t slot = 0; slot < members.size(); ++slot)
    table.keys.push_back(slot == own ? SipKey{} : PairKey(own, slot));
  return table;
}

QHostAddress Address(const std::string& dotted) {
  return QHostAddress(QString::fromStdString(dotted));
}

// A socket of the test's own, for a router's new port, a stranger, or a lying member.
std::unique_ptr<QUdpSocket> Socket(const std::string& address) {
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(Address(address), 0)) return nullptr;
  return socket;
}

// Every packet that reached `socket` so far.
std::vector<tunnel::Packet> Drain(QUdpSocket& socket) {
  std::vector<tunnel::Packet> packets;
  while (socket.hasPendingDatagrams()) {
    const QByteArray bytes = socket.receiveDatagram().data();
    if (auto p = tunnel::UnwrapPacket({bytes.constData(), static_cast<std::size_t>(bytes.size())}))
      packets.push_back(*p);
  }
  return packets;
}

struct Player {
  std::unique_ptr<GameTunnel> tunnel;
  std::unique_ptr<QUdpSocket> game;
  GameTunnel::Place place;
  // What the game heard, by the stand-in it came from: the datagrams' numbers in order.
  std::map<std::string, std::vector<int>> heard;
  std::map<std::size_t, bool> paths;              // by roster index: reported direct
  std::map<std::size_t, GameTunnel::Path> kinds;  // by roster index: the path reported
  std::vector<GameTunnel::Failure> failures;
};

class GameTunnelTest : public ::testing::Test {
 protected:
  // `direct[i]`: player i has a direct socket.
  void SetUp() override {
    if (!LoopbackAddressesBindApart()) {
      GTEST_SKIP() << "this system binds a UDP socket told one loopback address to the whole "
                      "interface (Wine does; Linux and Windows bind each address apart), so the "
                      "games and their stand-ins cannot share a port here";
    }
  }

  void Start(const std::vector<bool>& direct) {
    if (port_ == 0) port_ = static_cast<quint16>(FreePort());
    std::vector<tunnel::Member> members;
    for (std::size_t i = 0; i < kPlayers; ++i) {
      members.push_back({std::string(1, static_cast<char>('A' + i)), DirectAddress(i)});
    }
    for (std::size_t i = 0; i < kPlayers; ++i) {
      Player& p = players_[i];
      p.place = {0x7F000001u + (static_cast<std::uint32_t>(i + 1) << 16), port_};
      const tunnel::Table table = TableOf(members, i);
      // Each roster lists this player first, then the others in slot order.
      std::vector<std::size_t> slotOf = {i};
      for (std::size_t j = 0; j < kPlayers; ++j) {
        if (j != i) slotOf.push_back(j);
      }
      p.tunnel = std::make_unique<GameTunnel>(
          table, slotOf, direct[i] ? DirectAddress(i) : "",
          [this, i](std::size_t to, std::string_view packet) { Relay(i, to, packet); },
          [&p](std::size_t index, GameTunnel::Path path) {
            p.paths[index] = path == GameTunnel::Path::kDirect;
            p.kinds[index] = path;
          },
          p.place);
      p.game = std::make_unique<QUdpSocket>();
      ASSERT_TRUE(p.game->bind(QHostAddress(p.place.loopback), port_));
      QObject::connect(p.game.get(), &QUdpSocket::readyRead, [&p] {
        while (p.game->hasPendingDatagrams()) {
          const QNetworkDatagram d = p.game->receiveDatagram();
          p.heard[d.senderAddress().toString().toStdString()].push_back(d.data().toInt());
        }
      });
    }
    for (Player& p : players_) p.failures = p.tunnel->Start();
  }

  static std::string DirectAddress(std::size_t i) {
    std::string address = "127.0.0.1";
    address += static_cast<char>('0' + i);
    return address;
  }

  // Player i's relayed address on the relay server (a documentation address).
  static stun::Address AtServer(std::size_t i) {
    return {0xC6336401u + static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(50000 + i)};
  }

  // Every player has an allocation on one relay server, played by the test: what one sends to
  // another's relayed address reaches that player's tunnel from the sender's, on a later turn;
  // each learns the others' addresses as the host would pass them on.
  void Serve() {
    for (std::size_t i = 0; i < kPlayers; ++i) {
      GameTunnel::ServerPath path;
      path.bind = [](const stun::Address&) {};
      path.send = [this, i](const stun::Address& peer, std::string_view packet) {
        for (std::size_t j = 0; j < kPlayers; ++j) {
          if (!(AtServer(j) == peer)) continue;
          ++served_;
          QTimer::singleShot(0, [this, i, j, bytes = std::string(packet)] {
            players_[j].tunnel->FromServer(AtServer(i), bytes);
          });
          return true;
        }
        return false;
      };
      players_[i].tunnel->UseServer(path);
      for (std::size_t j = 0; j < kPlayers; ++j) {
        if (j != i) players_[i].tunnel->PeerAtServer(j, AtServer(j));
      }
    }
  }

  // The host's program: a packet from `from` for `to`, passed on as the TDGR: frames would.
  void Relay(std::size_t from, std::size_t to, std::string_view packet) {
    ++relayed_;
    if (to < kPlayers && to != from) players_[to].tunnel->Relayed(from, packet);
  }

  // Every game sends `count` numbered datagrams to each of its stand-ins, 20 ms apart.
  void Play(int count) {
    for (int n = 1; n <= count; ++n) {
      for (Player& p : players_) {
        for (std::size_t index = 1; index < kPlayers; ++index) {
          p.game->writeDatagram(
              QByteArray::number(n),
              QHostAddress(QString::fromStdString(GameTunnel::StandInAddress(index, p.place))),
              port_);
        }
      }
      Pump(20);
    }
  }

  bool EveryoneHeardEveryone(int count) {
    for (const Player& p : players_) {
      for (std::size_t index = 1; index < kPlayers; ++index) {
        const auto it = p.heard.find(GameTunnel::StandInAddress(index, p.place));
        if (it == p.heard.end() || it->second.empty() || it->second.back() != count) return false;
      }
    }
    return true;
  }

  // Each game got each number at most once, in order, and none after the first was lost.
  void ExpectInOrderWithoutGaps() {
    for (const Player& p : players_) {
      for (const auto& [from, numbers] : p.heard) {
        for (std::size_t k = 1; k < numbers.size(); ++k) {
          EXPECT_EQ(numbers[k], numbers[k - 1] + 1) << "at " << from;
        }
      }
    }
  }

  quint16 port_ = 0;
  Player players_[kPlayers];
  int relayed_ = 0;
  int served_ = 0;
};

TEST_F(GameTunnelTest, WhereTheDirectPathWorksTheGamesTalkDirectly) {
  Start({true, true, true});
  for (const Player& p : players_) EXPECT_TRUE(p.failures.empty());
  // The probes settle the paths before the games send anything.
  ASSERT_TRUE(WaitFor([&] {
    for (const Player& p : players_) {
      if (p.paths.size() != kPlayers - 1) return false;
    }
    return true;
  }));
  for (const Player& p : players_) {
    for (const auto& [index, direct] : p.paths) EXPECT_TRUE(direct) << index;
  }
  const int relayedBefore = relayed_;
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return EveryoneHeardEveryone(50); }));
  ExpectInOrderWithoutGaps();
  for (const Player& p : players_) {
    for (const auto& [from, numbers] : p.heard) EXPECT_EQ(numbers.front(), 1) << from;
  }
  EXPECT_EQ(relayed_, relayedBefore);
}

TEST_F(GameTunnelTest, APlayerWithoutADirectPathIsCarriedByTheHost) {
  Start({true, true, false});
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return EveryoneHeardEveryone(50); }));
  ExpectInOrderWithoutGaps();
  for (const Player& p : players_) {
    for (const auto& [from, numbers] : p.heard) EXPECT_EQ(numbers.front(), 1) << from;
  }
  ASSERT_TRUE(WaitFor([&] { return players_[2].paths.size() == 2; }, 2 * 3000));
  EXPECT_FALSE(players_[2].paths[1]);
  EXPECT_FALSE(players_[2].paths[2]);
  EXPECT_FALSE(players_[0].paths[2]);  // the host's roster: P1, P2
  EXPECT_TRUE(players_[0].paths[1]);
}

// Where both players have an allocation on the relay server, a pair without a direct path goes
// through the server, and the host carries nothing between them once the server's path works;
// the pairs with a direct path stay direct.
TEST_F(GameTunnelTest, APlayerWithoutADirectPathGoesThroughTheServerNotTheHost) {
  Start({true, true, false});
  Serve();
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return EveryoneHeardEveryone(50); }));
  ExpectInOrderWithoutGaps();
  ASSERT_TRUE(WaitFor([&] { return players_[2].kinds.size() == 2; }, 2 * 3000));
  EXPECT_EQ(players_[2].kinds[1], GameTunnel::Path::kServer);
  EXPECT_EQ(players_[2].kinds[2], GameTunnel::Path::kServer);
  EXPECT_EQ(players_[0].kinds[2], GameTunnel::Path::kServer);  // the host's roster: P1, P2
  EXPECT_EQ(players_[0].kinds[1], GameTunnel::Path::kDirect);
  const int relayedBefore = relayed_;
  const int servedBefore = served_;
  for (Player& p : players_) p.heard.clear();
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return EveryoneHeardEveryone(50); }));
  EXPECT_EQ(relayed_, relayedBefore) << "the host still carried packets";
  EXPECT_GT(served_, servedBefore + 2 * 2 * 50 - 1);
}

// What comes through the server is taken only from where that player's allocation is, signed with
// that pair's key: a member who sends through its own allocation as another, or a copy of a
// player's packet sent from another allocation, reaches no game.
TEST_F(GameTunnelTest, ThroughTheServerAMemberCannotSpeakAsAnother) {
  Start({true, true, true});
  Serve();
  Pump(300);
  const auto heard = [&](int number) {
    const auto it = players_[0].heard.find(GameTunnel::StandInAddress(1, players_[0].place));
    return it != players_[0].heard.end() &&
           std::count(it->second.begin(), it->second.end(), number) > 0;
  };
  const auto heardFrom2 = [&](int number) {
    const auto it = players_[0].heard.find(GameTunnel::StandInAddress(2, players_[0].place));
    return it != players_[0].heard.end() &&
           std::count(it->second.begin(), it->second.end(), number) > 0;
  };
  std::uint32_t sequence = 1u << 30;
  const auto packet = [&](std::size_t slot, const std::string& datagram) {
    return tunnel::Packet{kToken, static_cast<std::uint8_t>(slot), 0, ++sequence, datagram};
  };
  // Player 1 as player 2, with its own key and with none; player 1's own packet from player 2's
  // allocation; and player 1's own packet from its own allocation, which is taken.
  players_[0].tunnel->FromServer(AtServer(1), tunnel::WrapPacket(packet(2, "701"), PairKey(1, 0)));
  players_[0].tunnel->FromServer(AtServer(1), tunnel::WrapPacket(packet(2, "702"), SipKey{}));
  players_[0].tunnel->FromServer(AtServer(2), tunnel::WrapPacket(packet(1, "703"), PairKey(1, 0)));
  players_[0].tunnel->FromServer({0xC6336463u, 50099},
                                 tunnel::WrapPacket(packet(1, "704"), PairKey(1, 0)));
  players_[0].tunnel->FromServer(AtServer(1), tunnel::WrapPacket(packet(1, "705"), PairKey(1, 0)));
  ASSERT_TRUE(WaitFor([&] { return heard(705); }));
  for (int forged : {701, 702}) EXPECT_FALSE(heardFrom2(forged)) << forged;
  for (int copied : {703, 704}) EXPECT_FALSE(heard(copied)) << copied;
}

// Something else holds the address where player A stands in for B (a copy of the program, a
// game left running): A's and B's games cannot talk, and A must not be told "direct".
TEST_F(GameTunnelTest, AStandInThatCannotBeBoundIsNoPath) {
  port_ = static_cast<quint16>(FreePort());
  QUdpSocket squatter;
  ASSERT_TRUE(squatter.bind(
      QHostAddress(QString::fromStdString(GameTunnel::StandInAddress(1, {0x7F010001u, port_}))),
      port_));
  Start({true, true, true});
  ASSERT_EQ(players_[0].failures.size(), 1u);
  EXPECT_EQ(players_[0].failures[0].rosterIndex, 1u);
  EXPECT_EQ(players_[0].failures[0].reason.rfind("127.1.0.2:" + std::to_string(port_) + ": ", 0),
            0u)
      << players_[0].failures[0].reason;
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return players_[0].paths.count(2) == 1; }));
  Pump(500);
  EXPECT_EQ(players_[0].paths.count(1), 0u) << "a path reported to a game nobody can reach";
  EXPECT_TRUE(players_[0].paths[2]);
  // The others still hear each other; A's game hears C.
  EXPECT_EQ(players_[0].heard.count(GameTunnel::StandInAddress(1, players_[0].place)), 0u);
  EXPECT_FALSE(players_[0].heard[GameTunnel::StandInAddress(2, players_[0].place)].empty());
  EXPECT_FALSE(players_[1].heard[GameTunnel::StandInAddress(2, players_[1].place)].empty());
}

TEST_F(GameTunnelTest, StrangersReachNoGame) {
  Start({true, true, true});
  Pump(500);
  QUdpSocket stranger;
  ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.99"), 0));
  const auto send = [&](const tunnel::Packet& packet, const std::string& to) {
    stranger.writeDatagram(QByteArray::fromStdString(tunnel::WrapPacket(packet, PairKey(0, 1))),
                           QHostAddress(QString::fromStdString(to)), port_);
  };
  // Another match's token, a slot nobody holds, this player's own slot, a datagram too large.
  send({0x1111, 1, 0, 1000, "1000"}, DirectAddress(0));
  send({kToken, 7, 0, 1000, "1000"}, DirectAddress(0));
  send({kToken, 0, 0, 1000, "1000"}, DirectAddress(0));
  send({kToken, 1, 0, 1000, std::string(tunnel::kMaxDatagram + 1, '1')}, DirectAddress(0));
  // A stand-in takes only its own game's datagrams.
  stranger.writeDatagram(
      "1000",
      QHostAddress(QString::fromStdString(GameTunnel::StandInAddress(1, players_[0].place))),
      port_);
  Pump(500);
  for (const Player& p : players_) EXPECT_TRUE(p.heard.empty());
}

// A member of the match who lies: Carla (slot 2) has the token and her own keys, and sends each
// other player packets that say they are from the third one, with the token or without it, from
// her own address (another port of it) and from an address of no one's, signed with each key she
// holds. None reaches a game, and no one's packets go to her instead of their player's.
TEST_F(GameTunnelTest, AMemberCannotSpeakAsAnotherNorTakeItsStream) {
  Start({true, true, true});
  ASSERT_TRUE(WaitFor([&] {
    for (const Player& p : players_) {
      if (p.paths.size() != kPlayers - 1) return false;
    }
    return true;
  }));
  Play(5);
  const std::size_t carla = 2;
  auto own = Socket(DirectAddress(carla));
  auto third = Socket("127.0.0.99");
  ASSERT_TRUE(own && third);
  struct Case {
    std::size_t forged, to;
    bool token;
    QUdpSocket* from;
    std::size_t keyWith;  // Carla's key with this player
  };
  std::vector<Case> cases;
  for (std::size_t forged : {0u, 1u}) {
    const std::size_t to = 1 - forged;
    for (bool token : {true, false}) {
      for (QUdpSocket* from : {own.get(), third.get()}) {
        for (std::size_t keyWith : {forged, to})
          cases.push_back({forged, to, token, from, keyWith});
      }
    }
  }
  std::uint32_t sequence = 1u << 30;  // newer than anything the real players sent
  for (const Case& c : cases) {
    for (const std::string& datagram : {std::string(), std::string("666")}) {
      const tunnel::Packet packet{c.token ? kToken : kToken ^ 1,
                                  static_cast<std::uint8_t>(c.forged), tunnel::Packet::kHearsYou,
                                  ++sequence, datagram};
      c.from->writeDatagram(
          QByteArray::fromStdString(tunnel::WrapPacket(packet, PairKey(carla, c.keyWith))),
          Address(DirectAddress(c.to)), port_);
    }
  }
  Pump(300);
  // What the games hear from here on: each other's, from each other's stand-ins, and nothing
  // goes to Carla's sockets (a stream moved there would).
  for (Player& p : players_) p.heard.clear();
  Drain(*own);
  Drain(*third);
  const int relayedBefore = relayed_;
  Play(50);
  ASSERT_TRUE(WaitFor([&] { return EveryoneHeardEveryone(50); }));
  Pump(300);
  for (const Player& p : players_) {
    for (const auto& [from, numbers] : p.heard) {
      EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 666), 0) << from;
    }
  }
  EXPECT_TRUE(Drain(*own).empty());
  EXPECT_TRUE(Drain(*third).empty());
  // The direct paths held: no one fell back on the host for want of hearing the other.
  EXPECT_EQ(relayed_, relayedBefore);
}

// Ana's tunnel and Bob's program, played by the test with Bob's key: Bob's router gives him
// another outside port, then another address; Ana's packets follow him each time. A copy of
// Bob's last packet, sent again from elsewhere, moves nothing and reaches no game twice.
TEST_F(GameTunnelTest, ThePlayersOwnNewPortOrAddressIsFollowed) {
  port_ = static_cast<quint16>(FreePort());
  const std::vector<tunnel::Member> members = {{"Ana", DirectAddress(0)},
                                               {"Bob", DirectAddress(1)}};
  Player& ana = players_[0];
  ana.place = {0x7F010001u, port_};
  ana.tunnel = std::make_unique<GameTunnel>(TableOf(members, 0), std::vector<std::size_t>{0, 1},
                                            DirectAddress(0), nullptr, nullptr, ana.place);
  ana.game = std::make_unique<QUdpSocket>();
  ASSERT_TRUE(ana.game->bind(QHostAddress(ana.place.loopback), port_));
  ASSERT_TRUE(ana.tunnel->Start().empty());
  const std::string standIn = GameTunnel::StandInAddress(1, ana.place);

  std::uint32_t sequence = 0;
  const auto fromBob = [&](QUdpSocket& socket, const std::string& datagram) {
    const std::string bytes = tunnel::WrapPacket(
        {kToken, 1, tunnel::Packet::kHearsYou, ++sequence, datagram}, PairKey(0, 1));
    socket.writeDatagram(QByteArray::fromStdString(bytes), Address(DirectAddress(0)), port_);
    return bytes;
  };
  const auto gameHeard = [&] {
    std::vector<std::string> heard;
    while (ana.game->hasPendingDatagrams()) {
      const QNetworkDatagram d = ana.game->receiveDatagram();
      if (d.senderAddress() == Address(standIn)) heard.push_back(d.data().toStdString());
    }
    return heard;
  };
  // Bob's packets: signed with his and Ana's key, from her slot.
  const auto reaches = [&](QUdpSocket& socket) {
    return WaitFor(
        [&] {
          for (const tunnel::Packet& p : Drain(socket)) {
            if (p.slot == 0 && p.token == kToken) return true;
          }
          return false;
        },
        2000);
  };

  auto first = Socket(DirectAddress(1));
  auto newPort = Socket(DirectAddress(1));
  auto newAddress = Socket("127.0.0.21");
  auto elsewhere = Socket("127.0.0.99");
  ASSERT_TRUE(first && newPort && newAddress && elsewhere);
  std::vector<std::string> expected;
  for (QUdpSocket* bob : {first.get(), newPort.get(), newAddress.get()}) {
    const std::string datagram = "d" + std::to_string(sequence + 1);
    fromBob(*bob, datagram);
    expected.push_back(datagram);
    EXPECT_TRUE(reaches(*bob)) << "Bob's " << expected.size() << "th place";
    Pump(300);
    Drain(*first);
    Drain(*newPort);
  }
  // Taken from the wire and sent again from elsewhere.
  const std::string last = fromBob(*newAddress, "again");
  expected.push_back("again");
  Pump(200);
  elsewhere->writeDatagram(QByteArray::fromStdString(last), Address(DirectAddress(0)), port_);
  Pump(600);
  EXPECT_TRUE(Drain(*elsewhere).empty());
  EXPECT_TRUE(reaches(*newAddress));
  EXPECT_TRUE(Drain(*first).empty());
  EXPECT_TRUE(Drain(*newPort).empty());
  EXPECT_EQ(gameHeard(), expected);
}

// Where each other player is tried first: where its lobby connection shows it, then at its table
// address. The other side answers nothing until it is sent to (a router that lets in only what
// answers what went out), so the probes must find it.
TEST_F(GameTunnelTest, ProbesGoWhereTheLobbyConnectionShowsThePlayerAndToItsTableAddress) {
  const struct {
    const char* what;
    const char* seen;
    const char* address;
  } cases[] = {
      {"the host's table lists its own network's address", "127.0.0.10", "127.0.0.200"},
      {"its connection is seen nowhere useful", "127.0.0.201", "127.0.0.10"},
      {"nothing seen", "", "127.0.0.10"},
  };
  for (const auto& c : cases) {
    port_ = static_cast<quint16>(FreePort());
    QUdpSocket host;
    ASSERT_TRUE(host.bind(Address("127.0.0.10"), port_));
    tunnel::Table table = TableOf({{"Host", c.address}, {"Ana", DirectAddress(1)}}, 1);
    table.seen[0] = c.seen;
    GameTunnel ana(table, {1, 0}, DirectAddress(1), nullptr, nullptr, {0x7F020001u, port_});
    ASSERT_TRUE(ana.Start().empty()) << c.what;
    EXPECT_TRUE(WaitFor([&] { return !Drain(host).empty(); }, 1000)) << c.what;
  }
}

}  // namespace
}  // namespace vh
