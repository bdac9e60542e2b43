// The game's traffic through the host, as the lobby carries it: who gets a table, what the host
// passes on and what it drops. Raw peers play the other programs, with and without the tunnel.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QToolButton>
#include <QUdpSocket>
#include <algorithm>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "lobby/tunnel.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

using Frames = std::vector<std::string>;

bool HasTag(const Frames& frames, std::string_view tag) {
  return std::any_of(frames.begin(), frames.end(),
                     [&](const std::string& f) { return f.compare(0, tag.size(), tag) == 0; });
}

std::vector<std::string> WithTag(const Frames& frames, std::string_view tag) {
  std::vector<std::string> payloads;
  for (const std::string& f : frames) {
    if (f.compare(0, tag.size(), tag) == 0) payloads.push_back(f.substr(tag.size()));
  }
  return payloads;
}

class TunnelSession : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    host_ = std::make_unique<Window>("Hana", port_);
    // Nothing of the host's own game on the machine's real game port.
    host_->form1->session().tunnelPlace = {0x7F050001u, static_cast<quint16>(FreePort())};
    host_->form1->BOTHOSTClick();
    ASSERT_TRUE(host_->form1->session().hosting());
  }

  // A program joins: its NICK:, and TUNL: where it has the tunnel.
  std::unique_ptr<Peer> Join(const char* local, const std::string& nick, bool tunnel) {
    return Join(local, nick, std::string(tunnel ? "TUNL:2" : ""));
  }
  // The same with the announcement it makes ("" for none).
  std::unique_ptr<Peer> Join(const char* local, const std::string& nick,
                             const std::string& announcement) {
    auto peer = std::make_unique<Peer>(local, port_);
    EXPECT_TRUE(WaitFor([&] { return peer->connected(); }));
    peer->Send("NICK:" + nick);
    if (!announcement.empty()) peer->Send(announcement);
    const std::size_t players = host_->form1->session().roster().size() + 1;
    EXPECT_TRUE(WaitFor([&] { return host_->form1->session().roster().size() == players; }));
    return peer;
  }

  TForm1& host() { return *host_->form1; }
  // The host starts the match: nobody is offered a table, and every network file names the
  // players' own addresses.
  void ExpectTheMatchAsToday(Peer& ana, Peer& bob);

  NoSleep sleeps_;
  FakeDialogs dialogs_;
  int port_ = 0;
  std::unique_ptr<Window> host_;
};

TEST_F(TunnelSession, WithAProgramWithoutItTheMatchGoesAsToday) {
  auto ana = Join("127.0.0.2", "Ana", true);
  auto bob = Join("127.0.0.3", "Bob", false);
  ExpectTheMatchAsToday(*ana, *bob);
}

// A program of the first tunnel, whose packets are not signed, would read neither the table nor
// the packets: it is one without the tunnel.
TEST_F(TunnelSession, WithAProgramOfTheUnsignedTunnelTheMatchGoesAsToday) {
  auto ana = Join("127.0.0.2", "Ana", true);
  auto bob = Join("127.0.0.3", "Bob", std::string("TUNL:1"));
  ExpectTheMatchAsToday(*ana, *bob);
}

void TunnelSession::ExpectTheMatchAsToday(Peer& ana, Peer& bob) {
  host().SpeedButton1Click();
  ASSERT_TRUE(bob.WaitFrames(1) && WaitFor([&] { return HasTag(bob.frames(), "INIT:"); }));
  ASSERT_TRUE(WaitFor([&] { return HasTag(ana.frames(), "INIT:"); }));
  Pump(300);
  EXPECT_FALSE(HasTag(ana.frames(), "TUNL:"));
  EXPECT_FALSE(HasTag(bob.frames(), "TUNL:"));
  EXPECT_EQ(host().session().gameTunnel(), nullptr);
  QFile file(QDir(host_->gameDir.path()).filePath("holvanenet.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "interface " + B(host().HostIP->text()) +
                                              ":8500\r\nmode peer\r\nallow 127.0.0.2:8500\r\n"
                                              "allow 127.0.0.3:8500\r\n");
}

TEST_F(TunnelSession, TheHostPassesOnlyWithinTheMatch) {
  auto ana = Join("127.0.0.2", "Ana", true);
  auto bob = Join("127.0.0.3", "Bob", true);
  host().SpeedButton1Click();
  ASSERT_TRUE(
      WaitFor([&] { return HasTag(ana->frames(), "INIT:") && HasTag(bob->frames(), "INIT:"); }));
  const auto anaTable = tunnel::ParseTable(WithTag(ana->frames(), "TUNL:").at(0));
  const auto bobTable = tunnel::ParseTable(WithTag(bob->frames(), "TUNL:").at(0));
  ASSERT_TRUE(anaTable && bobTable);
  EXPECT_EQ(anaTable->token, bobTable->token);
  EXPECT_EQ(anaTable->members, bobTable->members);
  EXPECT_EQ(anaTable->members.at(anaTable->ownSlot).nick, "Ana");
  EXPECT_EQ(bobTable->members.at(bobTable->ownSlot).nick, "Bob");
  // Each pair of players has a key of its own, and each player gets only its own pairs': Ana
  // cannot sign as Bob, to the host or to anyone.
  EXPECT_EQ(anaTable->keys.at(bobTable->ownSlot), bobTable->keys.at(anaTable->ownSlot));
  EXPECT_NE(anaTable->keys.at(0), bobTable->keys.at(0));
  EXPECT_NE(anaTable->keys.at(0), anaTable->keys.at(bobTable->ownSlot));
  EXPECT_EQ(anaTable->keys.at(anaTable->ownSlot), SipKey{});
  // Where the host's connections see each player.
  EXPECT_EQ(anaTable->seen.at(anaTable->ownSlot), "127.0.0.2");
  EXPECT_EQ(anaTable->seen.at(bobTable->ownSlot), "127.0.0.3");
  EXPECT_EQ(anaTable->seen.at(0), "");
  // The table comes before INIT:, so the game starts knowing it.
  const Frames anaFrames = ana->frames();
  EXPECT_LT(std::find_if(anaFrames.begin(), anaFrames.end(),
                         [](const std::string& f) { return f.rfind("TUNL:", 0) == 0; }),
            std::find(anaFrames.begin(), anaFrames.end(), "INIT:JOGO"));
  ASSERT_NE(host().session().gameTunnel(), nullptr);

  const std::size_t a = anaTable->ownSlot;
  const std::size_t b = bobTable->ownSlot;
  const auto packet = [&](std::uint64_t token, std::size_t from, const std::string& datagram) {
    return tunnel::WrapPacket({token, static_cast<std::uint8_t>(from), 0, 1, datagram},
                              anaTable->keys.at(b));
  };
  const auto send = [&](std::size_t to, const std::string& bytes) {
    ana->Send("TDGR:" + tunnel::RelayPayload(to, bytes));
  };
  // What Ana's program sent Bob's; the host's own program probes Bob's from slot 0 meanwhile.
  const auto fromAna = [&] {
    Frames frames;
    for (const std::string& f : WithTag(bob->frames(), "TDGR:")) {
      if (f.rfind(std::to_string(a) + ",", 0) == 0) frames.push_back("TDGR:" + f);
    }
    return frames;
  };
  const std::string hello = packet(anaTable->token, a, std::string("ol\xE1\xFF\xFE", 5));
  send(b, hello);
  // None of these is passed on: another match's token, Bob's slot, a slot nobody holds, Ana
  // herself, a datagram larger than a game's, a broken escape.
  send(b, packet(anaTable->token + 1, a, "x"));
  send(b, packet(anaTable->token, b, "x"));
  send(7, packet(anaTable->token, a, "x"));
  send(a, packet(anaTable->token, a, "x"));
  send(b, packet(anaTable->token, a, std::string(tunnel::kMaxDatagram + 1, 'x')));
  ana->Send(std::string("TDGR:") + std::to_string(b) + ",\xFE\x07");
  const std::string last = packet(anaTable->token, a, "fim");
  send(b, last);
  ASSERT_TRUE(WaitFor([&] { return fromAna().size() >= 2; }));
  Pump(200);

  EXPECT_EQ(fromAna(), (Frames{"TDGR:" + tunnel::RelayPayload(a, hello),
                               "TDGR:" + tunnel::RelayPayload(a, last)}));

  // A player who came after the start is in no table.
  auto carla = Join("127.0.0.4", "Carla", true);
  carla->Send("TDGR:" + tunnel::RelayPayload(b, packet(anaTable->token, 3, "x")));
  carla->Send("TDGR:" + tunnel::RelayPayload(b, packet(anaTable->token, a, "x")));
  Pump(300);
  EXPECT_EQ(fromAna().size(), 2u);
}

TEST_F(TunnelSession, APacketForTheHostReachesItsOwnGame) {
  if (!LoopbackAddressesBindApart()) {
    GTEST_SKIP() << "this system binds a UDP socket told one loopback address to the whole "
                    "interface (Wine does; Linux and Windows bind each address apart), so the "
                    "host's game and its stand-ins cannot share a port here";
  }
  auto ana = Join("127.0.0.2", "Ana", true);
  auto bob = Join("127.0.0.3", "Bob", true);
  // The host's own game, where the host's stand-ins hand over what comes for it.
  QUdpSocket hostGame;
  ASSERT_TRUE(hostGame.bind(QHostAddress(host().session().tunnelPlace.loopback),
                            host().session().tunnelPlace.port));
  host().SpeedButton1Click();
  ASSERT_TRUE(WaitFor([&] { return HasTag(ana->frames(), "INIT:"); }));
  const auto table = tunnel::ParseTable(WithTag(ana->frames(), "TUNL:").at(0));
  ASSERT_TRUE(table);
  ana->Send("TDGR:" +
            tunnel::RelayPayload(
                0, tunnel::WrapPacket({table->token, static_cast<std::uint8_t>(table->ownSlot), 0,
                                       1, "para o host"},
                                      table->keys.at(0))));
  ASSERT_TRUE(WaitFor([&] { return hostGame.hasPendingDatagrams(); }));
  EXPECT_EQ(hostGame.receiveDatagram().data(), "para o host");
}

TEST_F(TunnelSession, AFloodThroughTheHostIsHeldToAGamesRate) {
  auto ana = Join("127.0.0.2", "Ana", true);
  auto bob = Join("127.0.0.3", "Bob", true);
  host().SpeedButton1Click();
  ASSERT_TRUE(WaitFor([&] { return HasTag(ana->frames(), "INIT:"); }));
  const auto table = tunnel::ParseTable(WithTag(ana->frames(), "TUNL:").at(0));
  ASSERT_TRUE(table);
  std::size_t b = 0;
  for (std::size_t s = 0; s < table->members.size(); ++s) {
    if (table->members[s].nick == "Bob") b = s;
  }
  QElapsedTimer clock;
  clock.start();
  std::string burst;
  const int sent = 20000;
  for (int i = 0; i < sent; ++i) {
    const std::string p =
        tunnel::WrapPacket({table->token, static_cast<std::uint8_t>(table->ownSlot), 0,
                            static_cast<std::uint32_t>(i + 1), "x"},
                           table->keys.at(b));
    burst += Terminated("TDGR:" + tunnel::RelayPayload(b, p));
  }
  ana->SendRaw(burst);
  // Only Ana's: the host's own program probes Bob's from slot 0 meanwhile.
  const auto passedFromAna = [&] {
    const std::string prefix = std::to_string(table->ownSlot) + ",";
    const auto frames = WithTag(bob->frames(), "TDGR:");
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(),
                      [&](const std::string& f) { return f.rfind(prefix, 0) == 0; }));
  };
  ASSERT_TRUE(WaitFor([&] { return passedFromAna() >= 500; }));
  Pump(500);
  const double seconds = static_cast<double>(clock.elapsed()) / 1000;
  const std::size_t passed = passedFromAna();
  EXPECT_LE(passed, static_cast<std::size_t>(tunnel::RelayGate::kBurst +
                                             tunnel::RelayGate::kRate * seconds + 1))
      << seconds << " s";
  EXPECT_LT(passed, static_cast<std::size_t>(sent));
}

TEST_F(TunnelSession, TwoProgramsWithItWriteTheLoopbackFile) {
  auto ana = std::make_unique<Window>("Ana", port_);
  ana->form1->session().tunnelPlace = {0x7F060001u, static_cast<quint16>(FreePort())};
  ana->form1->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  ana->form1->IPtoJOIN->setText("127.0.0.1");
  ana->form1->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] {
    return host().session().roster().size() == 2 && ana->form1->session().roster().size() == 2;
  }));
  ASSERT_TRUE(WaitFor([&] {
    const auto& c = host().ServerSocket1->connections();
    if (c.size() != 1) return false;
    const auto g = host().session().guest(c.front()->id());
    return g && g->tunnel;
  }));

  host().SpeedButton1Click();
  ASSERT_TRUE(WaitFor([&] { return ana->form1->session().gameTunnel() != nullptr; }));
  QFile file(QDir(ana->gameDir.path()).filePath("holvanenet.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(),
            "interface 127.6.0.1:8500\r\nmode peer\r\nallow 127.6.0.2:8500\r\n");
}

TEST_F(TunnelSession, TurnedOffItNeitherSaysNorTakesIt) {
  auto ana = std::make_unique<Window>("Ana", port_);
  ana->form1->session().setTunnel(false);
  ana->form1->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  ana->form1->IPtoJOIN->setText("127.0.0.1");
  ana->form1->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return host().session().roster().size() == 2; }));
  Pump(300);
  const auto g = host().session().guest(host().ServerSocket1->connections().front()->id());
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->tunnel);
  host().SpeedButton1Click();
  ASSERT_TRUE(WaitFor([&] { return !ana->form1->VOLTAR->isHidden(); }, 8000));
  EXPECT_EQ(ana->form1->session().gameTunnel(), nullptr);
}

}  // namespace
}  // namespace vh::test
