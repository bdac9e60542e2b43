// Three players' tunnels in one process, each with a stand-in game on loopback addresses of its
// own (127.N.0.1, the stand-ins 127.N.0.2 and on) and its direct socket on 127.0.0.1N; the host's
// relay is a function between them, as the host's program would be.
#include "lobby/gametunnel.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qt/fixture.h"

namespace vh {
namespace {

using test::FreePort;
using test::LoopbackAddressesBindApart;
using test::Pump;
using test::WaitFor;

constexpr std::size_t kPlayers = 3;

struct Player {
  std::unique_ptr<GameTunnel> tunnel;
  std::unique_ptr<QUdpSocket> game;
  GameTunnel::Place place;
  // What the game heard, by the stand-in it came from: the datagrams' numbers in order.
  std::map<std::string, std::vector<int>> heard;
  std::map<std::size_t, bool> paths;  // by roster index: reported direct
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
    tunnel::Table table{0x5eed5eed5eed5eedULL, 0, {}};
    for (std::size_t i = 0; i < kPlayers; ++i) {
      table.members.push_back({std::string(1, static_cast<char>('A' + i)), DirectAddress(i)});
    }
    for (std::size_t i = 0; i < kPlayers; ++i) {
      Player& p = players_[i];
      p.place = {0x7F000001u + (static_cast<std::uint32_t>(i + 1) << 16), port_};
      table.ownSlot = i;
      // Each roster lists this player first, then the others in slot order.
      std::vector<std::size_t> slotOf = {i};
      for (std::size_t j = 0; j < kPlayers; ++j) {
        if (j != i) slotOf.push_back(j);
      }
      p.tunnel = std::make_unique<GameTunnel>(
          table, slotOf, direct[i] ? DirectAddress(i) : "",
          [this, i](std::size_t to, std::string_view packet) { Relay(i, to, packet); },
          [&p](std::size_t index, bool isDirect) { p.paths[index] = isDirect; }, p.place);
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
    stranger.writeDatagram(QByteArray::fromStdString(tunnel::WrapPacket(packet)),
                           QHostAddress(QString::fromStdString(to)), port_);
  };
  // Another match's token, a slot nobody holds, this player's own slot, a datagram too large.
  send({0x1111, 1, 0, 1000, "1000"}, DirectAddress(0));
  send({0x5eed5eed5eed5eedULL, 7, 0, 1000, "1000"}, DirectAddress(0));
  send({0x5eed5eed5eed5eedULL, 0, 0, 1000, "1000"}, DirectAddress(0));
  send({0x5eed5eed5eed5eedULL, 1, 0, 1000, std::string(tunnel::kMaxDatagram + 1, '1')},
       DirectAddress(0));
  // A stand-in takes only its own game's datagrams.
  stranger.writeDatagram(
      "1000",
      QHostAddress(QString::fromStdString(GameTunnel::StandInAddress(1, players_[0].place))),
      port_);
  Pump(500);
  for (const Player& p : players_) EXPECT_TRUE(p.heard.empty());
}

}  // namespace
}  // namespace vh
