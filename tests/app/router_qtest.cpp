// The windows and the home router, with a stand-in router in this process: the one line each
// role reads (never sent, never a sound cue, never a box), the setting that turns it all off, and
// a close that does not wait for a router that has stopped answering. The real protocols against
// a real router daemon are tools/test-router.sh.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <condition_variable>
#include <mutex>
#include <set>

#include "app/form1.h"
#include "app/qtext.h"
#include "app/routerhook.h"
#include "base/text.h"
#include "lobby/transport.h"
#include "router/gateway.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

using router::Port;
using router::Protocol;

// State shared by the test's thread and the threads in which windows call their gateways. Each
// StandInGateway holds it through a shared_ptr, so it stays alive for a thread that is still
// waiting inside a call after its window is gone.
struct StandInRouter {
  std::mutex mutex;
  std::condition_variable changed;
  bool answers = true;
  bool silent = false;  // every call waits while set
  int gatewaysMade = 0;
  std::vector<Port> added;
  std::vector<Port> removed;

  // The caller must already hold lock on mutex. The wait gives the mutex up while it blocks, so
  // SetSilent() and Added() can still get in, and it returns at once when silent is not set.
  void Wait(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return !silent; });
  }
  void SetSilent(bool value) {
    {
      const std::lock_guard lock(mutex);
      silent = value;
    }
    // Told after the mutex is released, so a woken thread can take it straight away; all are woken
    // because more than one call may be waiting.
    changed.notify_all();
  }
  // A copy taken under the lock. As a set it drops order and repeats: the tests compare which
  // ports were asked for, not how often or in what sequence.
  std::set<Port> Added() {
    const std::lock_guard lock(mutex);
    return {added.begin(), added.end()};
  }
  std::set<Port> Removed() {
    const std::lock_guard lock(mutex);
    return {removed.begin(), removed.end()};
  }
};

// A router whose Find(), Add() and Remove() all block while the shared state is silent, while its
// name and outside address come back at once.
class StandInGateway : public router::Gateway {
 public:
  explicit StandInGateway(std::shared_ptr<StandInRouter> r) : r_(std::move(r)) {}
  std::string name() const override { return "UPnP"; }
  bool Find() override {
    std::unique_lock lock(r_->mutex);
    r_->Wait(lock);
    // Read after the wait and under the same lock.
    return r_->answers;
  }
  std::string ExternalAddress() override { return "203.0.113.7"; }
  router::Granted Add(Port port, std::uint32_t lease) override {
    std::unique_lock lock(r_->mutex);
    r_->Wait(lock);
    r_->added.push_back(port);
    // Grants the very lease that was asked for.
    return {true, lease};
  }
  void Remove(Port port) override {
    std::unique_lock lock(r_->mutex);
    r_->Wait(lock);
    r_->removed.push_back(port);
  }

 private:
  std::shared_ptr<StandInRouter> r_;
};

class RouterWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    // The factory keeps its own shared_ptr, and counts its calls under the lock because it need
    // not run in the test's thread. The count lets a test show that a window did not even start to
    // look.
    UseRouterGateways([r = router] {
      {
        const std::lock_guard lock(r->mutex);
        ++r->gatewaysMade;
      }
      router::GatewayList list;
      list.push_back(std::make_unique<StandInGateway>(r));
      return list;
    });
  }
  void TearDown() override { UseRouterGateways(nullptr); }

  std::unique_ptr<Window> Host(bool routerOn = true) {
    auto w = std::make_unique<Window>("Hana", port);
    // Set before the click, because hosting is what sets the search for a router going.
    w->form1->switches.router = routerOn;
    w->form1->HostIP->setText("192.0.2.1");
    w->form1->BOTHOSTClick();
    // EXPECT, not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns one.
    EXPECT_TRUE(w->form1->session().hosting());
    return w;
  }
  static QStringList RouterLines(const Window& w) {
    // Anchored at the start, so a chat line such as "Ana: Roteador" does not count.
    return w.log().filter(QRegularExpression("^Roteador"));
  }
  void WriteSettings(const std::string& text) {
    QFile f(QString::fromStdU16String(ProgramSettingsFile().path().u16string()));
    // WriteOnly empties the file first, so one case leaves nothing to the next. Without the Text
    // flag the \r\n pairs are written as given, and Settings() reads them back the same way, which
    // allows a comparison byte for byte.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string Settings() {
    QFile f(QString::fromStdU16String(ProgramSettingsFile().path().u16string()));
    // A text of its own, so that a missing file is not taken for an empty one.
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    return f.readAll().toStdString();
  }

  NoSleep sleeps;
  FakeDialogs dialogs;
  int port = 0;
  // Inside the class this name hides the namespace for plain use, yet router::GatewayList still
  // resolves: before :: the language looks up only namespaces and types.
  std::shared_ptr<StandInRouter> router = std::make_shared<StandInRouter>();
};

TEST_F(RouterWindows, TheHostReadsOneLineThatNoPeerSeesAndThatPlaysNoCue) {
  auto host = std::make_unique<Window>("Hana", port);
  std::vector<int> clips;
  // Why this test does not use Host(): the hook must be in place before the click, or the
  // greeting's clip would be missed.
  host->form1->onPlayClip = [&](int i) { clips.push_back(i); };
  host->form1->HostIP->setText("192.0.2.1");
  host->form1->BOTHOSTClick();
  ASSERT_TRUE(host->form1->session().hosting());
  Peer ana("127.0.0.2", port);
  ana.Send("NICK:Ana");
  ASSERT_TRUE(WaitFor([&] { return !RouterLines(*host).isEmpty(); }));
  const QString expected =
      QStringLiteral(
          "Roteador (UPnP): portas %1 e 8500 abertas. Pela internet, os outros entram "
          "por 203.0.113.7 — para o jogo, digite /changeip 203.0.113.7")
          .arg(port);
  EXPECT_EQ(RouterLines(*host), QStringList{expected});
  const auto number = static_cast<std::uint16_t>(port);
  // Three openings: the lobby's own TCP port, and 8500 over both protocols.
  EXPECT_EQ(
      router->Added(),
      (std::set<Port>{{Protocol::Tcp, number}, {Protocol::Udp, 8500}, {Protocol::Tcp, 8500}}));

  // The line holds "jogo", in which the cue scan would find "go" (clip 7); the greeting plays
  // one of the first seven.
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  // A cue that should not play cannot be waited for, so it gets 100 ms to show itself.
  Pump(100);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_LT(clips[0], 7);
  for (const std::string& frame : ana.frames()) {
    EXPECT_EQ(frame.find("Roteador"), std::string::npos) << frame;
  }
  EXPECT_TRUE(dialogs.messages.isEmpty());

  host.reset();
  // Checked without a wait: the ports must have been given back by the time the window's
  // destructor returns.
  EXPECT_EQ(router->Removed(), router->Added());
}

TEST_F(RouterWindows, AJoinedPlayerAsksForTheGamePortOnly) {
  auto host = Host(false);
  Window bia("Bia", port);
  bia->HostIP->setText("192.0.2.2");
  bia->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.3"));
  bia->IPtoJOIN->setText("127.0.0.1");
  bia->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return bia->session().connected(); }));
  ASSERT_TRUE(WaitFor([&] { return !RouterLines(bia).isEmpty(); }));
  EXPECT_EQ(RouterLines(bia), QStringList{"Roteador (UPnP): porta 8500 aberta."});
  EXPECT_EQ(router->Added(), (std::set<Port>{{Protocol::Udp, 8500}, {Protocol::Tcp, 8500}}));
  EXPECT_TRUE(RouterLines(*host).isEmpty());
  for (const auto& line : host->log())
    EXPECT_FALSE(line.contains("Roteador")) << line.toStdString();
}

TEST_F(RouterWindows, NoRouterAnsweringGivesTheHandOpeningLineAndNoBox) {
  // Changed without the lock, which is fine only because no window exists yet to call a gateway.
  router->answers = false;
  auto host = Host();
  ASSERT_TRUE(WaitFor([&] { return !RouterLines(*host).isEmpty(); }));
  EXPECT_TRUE(RouterLines(*host)[0].startsWith("Roteador: nenhum roteador respondeu"));
  EXPECT_TRUE(dialogs.messages.isEmpty());
  host.reset();
  // Nothing was granted, so the close has nothing to give back.
  EXPECT_TRUE(router->Removed().empty());
}

// The lobby works while the router is being looked for, and the close does not wait for it.
TEST_F(RouterWindows, ARouterThatNeverAnswersHoldsNeitherTheLobbyNorTheClose) {
  router->SetSilent(true);
  auto host = Host();
  Peer ana("127.0.0.2", port);
  // The welcome's two frames arrive although the search is still blocked.
  ASSERT_TRUE(ana.WaitFrames(2));
  EXPECT_EQ(ana.frames()[0], "LIST:Hana,");
  QElapsedTimer closing;
  closing.start();
  host.reset();
  EXPECT_LT(closing.elapsed(), 2000);
  router->SetSilent(false);  // the abandoned thread finds no window to tell
  // Runs the event loop so that anything the released thread still posts is delivered while the
  // test can fail on it.
  Pump(100);
}

struct SettingCase {
  const char* rede;  // what the file holds after [Principal]
  bool on;
};

TEST_F(RouterWindows, TheSettingTurnsItOffAndTheFileKeepsItsLines) {
  // Only the value 0 turns it off, with blanks around it ignored and section and key matched in
  // any case. An empty value, an unknown word, or a missing key or section leaves it on.
  const SettingCase cases[] = {
      {"", true},
      {"[Rede]\r\nRoteador=0\r\n", false},
      {"[Rede]\r\nRoteador = 0 \r\n", false},
      {"[rede]\r\nroteador=0\r\n", false},
      {"[Rede]\r\nRoteador=1\r\n", true},
      {"[Rede]\r\nRoteador=\r\n", true},
      {"[Rede]\r\nRoteador=talvez\r\n", true},
      {"[Rede]\r\nOutra=0\r\n", true},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.rede);
    Window w("Hana", FreePort());
    const std::string principal = "[Principal]\r\nNick=Hana\r\nPasta=" + w.form1->Pasta() + "\r\n";
    WriteSettings(principal + c.rede);
    w->FormActivate();
    EXPECT_EQ(w->switches.router, c.on);
    w->BOTHOSTClick();
    ASSERT_TRUE(w->session().hosting());
    if (!c.on) {
      // With no line to wait for, a fixed time must pass before its absence means anything.
      Pump(200);
      EXPECT_TRUE(RouterLines(w).isEmpty());
    } else {
      EXPECT_TRUE(WaitFor([&] { return !RouterLines(w).isEmpty(); }));
    }
    ASSERT_TRUE(w->FormCloseQuery());
    // Only read: the section stays as the player wrote it, and is not added where missing.
    EXPECT_EQ(Settings(), principal + c.rede);
  }
  const std::lock_guard lock(router->mutex);
  // Five of the eight cases are on, and each asked for gateways once; the three that are off never
  // did.
  EXPECT_EQ(router->gatewaysMade, 5);
}

}  // namespace
}  // namespace vh::test
