// Players behind one home router reach the host from one address. Whoever of them leaves, and
// however, the host takes out that player and nobody else: it tells the others about that player
// only, the rest at the address stay connected and keep hearing the lobby, and a newcomer's
// welcome lists exactly who is left.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "lobby/wire.h"
#include "support/fixture.h"
#include "support/rawsocket.h"

namespace vh::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kRouter = "127.0.0.2";     // the players' home router
constexpr const char* kElsewhere = "127.0.0.3";  // zoe, a player of another home

// A lobby peer on a raw socket: its bytes are taken without waiting, so the host's event loop
// runs on this thread meanwhile, and it can leave with a reset.
class RawPeer {
 public:
  RawPeer(std::string nick, const std::string& local, int port)
      : nick_(std::move(nick)), socket_(RawSocket::Dial(local, port)) {}

  const std::string& nick() const { return nick_; }
  bool valid() const { return socket_.valid(); }
  // Still connected as far as this end has heard: the host has not closed it.
  bool open() {
    Take();
    return open_;
  }
  // Every frame received so far, in order, without terminators.
  const Lines& frames() {
    Take();
    return frames_;
  }
  bool Has(const std::string& frame) {
    const Lines& all = frames();
    return std::find(all.begin(), all.end(), frame) != all.end();
  }
  // Frames from the `from`th on.
  Lines Since(std::size_t from) {
    const Lines& all = frames();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  void Send(const std::string& frame) { EXPECT_TRUE(socket_.SendAll(frame + kTerminator)); }
  void Close() {
    socket_.Close();
    open_ = false;
  }
  void Reset() {
    socket_.ResetOnClose();
    Close();
  }

 private:
  void Take() {
    if (!open_ || !socket_.valid()) return;
    open_ = socket_.ReceiveWaiting(buffer_);
    for (std::size_t end; (end = buffer_.find(kTerminator)) != std::string::npos;) {
      frames_.push_back(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
    }
  }

  std::string nick_;
  RawSocket socket_;
  std::string buffer_;
  Lines frames_;
  bool open_ = true;
};

// A host with its roster readable as lines.
struct Host {
  explicit Host(int port) : window("Hana", port) {
    window->HostIP->setText("192.0.2.1");
    window->BOTHOSTClick();
    EXPECT_TRUE(window->session().hosting());
  }
  Lines nicks() const { return window->session().roster().nicks(); }
  Lines addresses() const { return window->session().roster().addresses(); }
  // What the host types into its chat box, key by key, then Enter.
  void Type(const std::string& utf8) {
    window->Mensagem->clear();
    QTest::keyClicks(window->Mensagem, QString::fromStdString(utf8));
    QTest::keyClick(window->Mensagem, Qt::Key_Return);
  }
  Window window;
};

// Joins one at a time, so that the host lists them in this order.
std::unique_ptr<RawPeer> Join(Host& host, const std::string& nick, const std::string& local,
                              int port) {
  auto peer = std::make_unique<RawPeer>(nick, local, port);
  EXPECT_TRUE(peer->valid());
  EXPECT_TRUE(WaitFor([&] { return peer->frames().size() >= 2; })) << nick << ": no welcome";
  const std::size_t listed = host.window->session().roster().size();
  peer->Send("NICK:" + nick);
  EXPECT_TRUE(WaitFor([&] { return host.window->session().roster().size() == listed + 1; }))
      << nick;
  return peer;
}

// The welcome's two lists, as a newcomer gets them.
Lines WelcomeOf(const Lines& nicks, const Lines& addresses) {
  std::string list(tag::kList);
  std::string addressList(tag::kAddressList);
  for (const std::string& n : nicks) list += n + ',';
  for (const std::string& a : addresses) addressList += a + ',';
  return {list, addressList};
}

enum class Leaving { kQuit, kClose, kReset, kKick };

struct Case {
  int players;  // behind the router, alice first, then bob, then carol
  int leaver;   // which of them leaves
  Leaving how;
};

const char* const kNicks[] = {"alice", "bob", "carol"};
const char* const kWays[] = {"Quits", "ClosesWithoutQuit", "Resets", "IsKicked"};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.players << " at one address, " << kNicks[c.leaver] << ' '
       << kWays[static_cast<int>(c.how)];
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const char* counts[] = {"", "", "Two", "Three"};
  std::string leaver = kNicks[info.param.leaver];
  leaver[0] = static_cast<char>(leaver[0] - 'a' + 'A');
  return std::string(counts[info.param.players]) + "AtOneAddress_" + leaver +
         kWays[static_cast<int>(info.param.how)];
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int players : {2, 3}) {
    for (int leaver = 0; leaver < players; ++leaver) {
      for (Leaving how : {Leaving::kQuit, Leaving::kClose, Leaving::kReset, Leaving::kKick}) {
        cases.push_back({players, leaver, how});
      }
    }
  }
  return cases;
}

class OneAddress : public ::testing::TestWithParam<Case> {
 protected:
  NoSleep sleeps_;
  FakeDialogs dialogs_;
  int port_ = FreePort();
};

TEST_P(OneAddress, OnlyTheLeavingPlayerIsTakenOutAndTheOthersStay) {
  const Case c = GetParam();
  Host host(port_);
  std::vector<std::unique_ptr<RawPeer>> home;
  for (int i = 0; i < c.players; ++i) home.push_back(Join(host, kNicks[i], kRouter, port_));
  auto zoe = Join(host, "zoe", kElsewhere, port_);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(WaitWelcomed(*host.window->ServerSocket1, static_cast<std::size_t>(c.players) + 1));

  RawPeer& leaver = *home[static_cast<std::size_t>(c.leaver)];
  const std::string name = leaver.nick();
  std::vector<RawPeer*> stayers;  // at the router, in joining order
  for (auto& p : home) {
    if (p.get() != &leaver) stayers.push_back(p.get());
  }
  std::vector<RawPeer*> others = stayers;  // everyone who must hear of it
  others.push_back(zoe.get());
  std::vector<std::size_t> heardBefore;
  for (RawPeer* p : others) heardBefore.push_back(p->frames().size());
  const std::size_t leaverHeard = leaver.frames().size();
  const int hostLines = host.window.log().size();

  Lines told;  // what each of the others must hear of it, and nothing more
  std::string hostLine;
  switch (c.how) {
    case Leaving::kQuit:
      leaver.Send("QUIT:" + name);
      leaver.Close();
      told = {"SAIU:" + name};
      hostLine = name + " saiu do chat!";
      break;
    case Leaving::kClose:
      leaver.Close();
      told = {"TEXT: " + name + " caiu. (timeout)", "SAIU:" + name};
      hostLine = name + " caiu. (timeout)";
      break;
    case Leaving::kReset:
      leaver.Reset();
      told = {"TEXT: " + name + " caiu. (timeout)", "SAIU:" + name};
      hostLine = name + " caiu. (timeout)";
      break;
    case Leaving::kKick:
      host.Type("/kick " + name);
      told = {"TEXT: " + name + " foi expulso do chat!", "SAIU:" + name};
      hostLine = name + " saiu do chat!";
      break;
  }

  // The host's list, and what each of the others hears.
  Lines nicks = {"Hana"};
  Lines addresses = {"192.0.2.1"};
  for (RawPeer* p : stayers) {
    nicks.push_back(p->nick());
    addresses.push_back(kRouter);
  }
  nicks.push_back("zoe");
  addresses.push_back(kElsewhere);
  EXPECT_TRUE(WaitFor([&] { return host.window->session().roster().size() == nicks.size(); }));
  for (std::size_t i = 0; i < others.size(); ++i) {
    RawPeer& p = *others[i];
    SCOPED_TRACE(p.nick());
    EXPECT_TRUE(WaitFor([&] { return p.Since(heardBefore[i]).size() >= told.size(); }));
  }
  Pump(100);  // anything more that would come, a second player taken out among it
  EXPECT_EQ(host.nicks(), nicks);
  EXPECT_EQ(host.addresses(), addresses);
  Lines shown;  // the host's own lines since
  for (const QString& line : host.window.log().mid(hostLines)) shown.push_back(B(line));
  EXPECT_EQ(shown, Lines{hostLine});
  for (std::size_t i = 0; i < others.size(); ++i) {
    RawPeer& p = *others[i];
    SCOPED_TRACE(p.nick());
    EXPECT_EQ(p.Since(heardBefore[i]), told);
    EXPECT_TRUE(p.open());
  }
  if (c.how == Leaving::kKick) {
    EXPECT_TRUE(WaitFor([&] { return !leaver.open(); })) << "the kicked player is not closed";
    EXPECT_EQ(leaver.Since(leaverHeard), Lines{"TEXT:" + W(" Você foi expulso do chat!")});
  }
  EXPECT_EQ(host.window->ServerSocket1->connections().size(), others.size());

  // The others are still in the lobby: they hear the host, and each other.
  for (std::size_t i = 0; i < others.size(); ++i) heardBefore[i] = others[i]->frames().size();
  host.Type("ainda aqui?");
  const std::string answer = stayers.front()->nick() + ": sim";
  stayers.front()->Send("TEXT:" + answer);
  EXPECT_TRUE(WaitFor([&] { return host.window.log().endsWith(Q(answer)); }));
  for (std::size_t i = 0; i < others.size(); ++i) {
    RawPeer& p = *others[i];
    SCOPED_TRACE(p.nick());
    Lines later = {"TEXT:Hana: ainda aqui?"};
    if (&p != stayers.front()) later.push_back("TEXT:" + answer);
    EXPECT_TRUE(WaitFor([&] { return p.Since(heardBefore[i]) == later; }))
        << "heard: " << ::testing::PrintToString(p.Since(heardBefore[i]));
  }

  // A newcomer behind the same router is welcomed with who is left, and nobody who is not.
  RawPeer newcomer("dan", kRouter, port_);
  ASSERT_TRUE(WaitFor([&] { return newcomer.frames().size() >= 2; }));
  EXPECT_EQ(newcomer.Since(0), WelcomeOf(nicks, addresses));
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfLeaving, OneAddress, ::testing::ValuesIn(AllCases()), CaseName);

// Two players may share a nickname too: each one's QUIT: and new address are that player's own,
// whichever of the two is listed first.
TEST(OneNicknameTwoPlayers, EachOnesChangeAndGoodbyeAreItsOwn) {
  NoSleep sleeps;
  FakeDialogs dialogs;
  const int port = FreePort();
  Host host(port);
  auto first = Join(host, "bob", kRouter, port);
  auto second = Join(host, "bob", kElsewhere, port);
  auto zoe = Join(host, "zoe", "127.0.0.4", port);
  ASSERT_FALSE(HasFailure());

  second->Send("CGIP:bob,10.0.0.9");
  ASSERT_TRUE(WaitFor([&] { return zoe->Has("CGIP:bob,10.0.0.9"); }));
  EXPECT_EQ(host.addresses(), (Lines{"192.0.2.1", kRouter, "10.0.0.9", "127.0.0.4"}));

  const std::size_t heard = zoe->frames().size();
  // A second goodbye from the same connection has nobody left to speak for.
  second->Send("QUIT:bob");
  second->Send("QUIT:bob");
  ASSERT_TRUE(WaitFor([&] { return host.window->session().roster().size() == 3; }));
  Pump(100);
  EXPECT_EQ(host.nicks(), (Lines{"Hana", "bob", "zoe"}));
  EXPECT_EQ(host.addresses(), (Lines{"192.0.2.1", kRouter, "127.0.0.4"}));
  EXPECT_EQ(zoe->Since(heard), Lines{"SAIU:bob"});
  EXPECT_TRUE(first->open());

  RawPeer newcomer("dan", kRouter, port);
  ASSERT_TRUE(WaitFor([&] { return newcomer.frames().size() >= 2; }));
  EXPECT_EQ(newcomer.Since(0),
            WelcomeOf({"Hana", "bob", "zoe"}, {"192.0.2.1", kRouter, "127.0.0.4"}));
}

}  // namespace
}  // namespace vh::test
