// Lobbies found on the local network, over loopback: a host's window answers, a start panel's
// window offers it in the address box and joins it; hostile answers and floods of queries.
// The broadcasts themselves, across real interfaces, are checked in network namespaces by
// tools/test-discovery.sh; here every query goes to 127.0.0.1, so the test also runs under Wine.
#include <gtest/gtest.h>
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#endif

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLockFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>
#include <algorithm>
#include <map>
#include <sstream>

#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "app/programservices.h"
#include "lobby/discovery.h"
#include "lobby/lobbyresponder.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// A UDP port nothing is bound to right now.
quint16 FreeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

std::vector<std::uint32_t> ToLoopback() {
  return {0x7F000001u};
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's answers name 127.0.0.5: another address than the box's "127.0.0.1", so that
    // choosing the entry is seen to fill the box.
    UseLanDiscovery(
        {port, ToLoopback, [] {
           return std::vector<Ipv4Interface>{{"lo", 0x7F000005u, 0xFF000000u, true, false}};
         }});
  }
  void TearDown() override { UseLanDiscovery({}); }

  std::unique_ptr<Window> Host() {
    auto w = std::make_unique<Window>("Hana", lobbyPort);
    (*w)->BOTHOSTClick();
    EXPECT_TRUE((*w)->session().hosting());
    return w;
  }
  std::unique_ptr<Window> Seeker(const std::string& nick) {
    auto w = std::make_unique<Window>(nick, lobbyPort);
    (*w)->SearchLobbies();
    EXPECT_NE((*w)->lobbyCompletion(), nullptr);
    return w;
  }
  static QStringList Offered(const Window& w) {
    return w->lobbyCompletion() ? w->lobbyCompletion()->lines() : QStringList{};
  }

  FakeDialogs dialogs;
  NoSleep sleeps;
  const quint16 port = FreeUdpPort();
  const int lobbyPort = FreePort();
};

TEST_F(Discovery, TheBoxOffersTheHostAndChoosingItThenJoinJoins) {
  auto host = Host();
  auto bia = Seeker("Bia");
  QElapsedTimer took;
  took.start();
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  EXPECT_LT(took.elapsed(), 2000);
  EXPECT_EQ(Offered(*bia), QStringList{"127.0.0.5 - Hana (1 jogador)"});
  // Nothing is joined, and the box is as it was, until the player chooses.
  EXPECT_FALSE((*bia)->session().joining());
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.1");

  // The player clicks the box, goes down to the entry and presses Enter. (The box takes the
  // completion's choice only while it has the focus, as it has once clicked.)
  (*bia)->show();
  (*bia)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(bia->form1.get()));
  (*bia)->IPtoJOIN->clear();
  QTest::mouseClick((*bia)->IPtoJOIN, Qt::LeftButton);
  QAbstractItemView* popup = (*bia)->lobbyCompletion()->completer()->popup();
  ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }, 2000));
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.5");
  EXPECT_FALSE((*bia)->session().joining());

  (*bia)->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return (*bia)->session().connected(); }));
  ASSERT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == 2; }));
  EXPECT_EQ((*host)->session().roster().at(1).nick, "Bia");

  // A second start panel sees two players now.
  auto caio = Seeker("Caio");
  EXPECT_TRUE(WaitFor(
      [&] { return Offered(*caio) == QStringList{"127.0.0.5 - Hana (2 jogadores)"}; }, 3000));
}

TEST_F(Discovery, TypingWorksAsBeforeAndNarrowsTheList) {
  auto host = Host();
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  (*bia)->show();
  QLineEdit* box = (*bia)->IPtoJOIN;
  box->setFocus();
  box->clear();
  QTest::keyClicks(box, "10.0.0.9");
  EXPECT_EQ(box->text(), "10.0.0.9");
  EXPECT_FALSE((*bia)->lobbyCompletion()->completer()->popup()->isVisible());
  box->clear();
  QTest::keyClicks(box, "127");
  EXPECT_TRUE((*bia)->lobbyCompletion()->completer()->popup()->isVisible());
  EXPECT_EQ(box->text(), "127");
}

TEST_F(Discovery, AHostThatLeavesIsForgotten) {
  auto host = Host();
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return !Offered(*bia).isEmpty(); }, 3000));
  host.reset();
  EXPECT_TRUE(WaitFor([&] { return Offered(*bia).isEmpty(); }, 6000));
}

// A stand-in "lobby" on the port the start panel asks, answering what a hostile one would.
TEST_F(Discovery, HostileAnswersChangeNothingButTheList) {
  QUdpSocket liar;
  ASSERT_TRUE(liar.bind(QHostAddress::LocalHost, port));
  QUdpSocket otherPort;
  ASSERT_TRUE(otherPort.bind(QHostAddress::LocalHost, 0));
  auto bia = Seeker("Bia");
  ASSERT_TRUE(WaitFor([&] { return liar.hasPendingDatagrams(); }, 3000));
  const QNetworkDatagram query = liar.receiveDatagram();
  EXPECT_EQ(query.data().size(), static_cast<int>(kQuerySize));
  const auto send = [&](QUdpSocket& from, const std::string& bytes) {
    from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), query.senderAddress(),
                       static_cast<quint16>(query.senderPort()));
  };
  const std::string good = MakeAnswer({"Ana", 2, false, "10.0.0.7"});
  const std::string hostile[] = {
      "garbage",
      std::string(2000, '\n'),
      good + std::string(200, ' '),              // oversized
      "VKHVA1\n<b>Ana</b>\r\n2\n0\n10.0.0.7\n",  // markup and a CR
      "VKHVA1\nAna\n2\n0\n10.0.0.7\n" + std::string(1, '\0'),
      std::string(65000, 'x'),
  };
  for (const std::string& h : hostile) send(liar, h);
  send(otherPort, good);  // a good answer from another port than the lobby's
  Pump(300);
  EXPECT_TRUE(Offered(*bia).isEmpty());

  // Thousands, each naming another address: the list stops at its bound. The flood may last
  // longer than the 3.5 s after which an entry is forgotten (under Wine on a busy machine each
  // send takes milliseconds: 5,000 took 19 s), and the first entries then give way to later
  // ones; so the list is watched throughout, and the entries are any of the flood's.
  qsizetype most = 0;
  const auto watch = [&] {
    most = std::max(most, Offered(*bia).size());
    return most;
  };
  for (int i = 0; i < 5000; ++i) {
    send(liar, MakeAnswer({"Ana", 2, false,
                           "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)}));
    if (i % 500 == 0) {
      Pump(1);
      watch();
    }
  }
  WaitFor([&] { return watch() >= 32; }, 3000);
  Pump(300);
  EXPECT_EQ(watch(), 32);
  for (const QString& line : Offered(*bia)) {
    EXPECT_TRUE(line.startsWith("10.0.")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" - Ana (2 jogadores)")) << line.toStdString();
  }
  // The window is as it was: the start panel, no box, an empty chat log, the box's text.
  EXPECT_FALSE((*bia)->Panel1->isHidden());
  EXPECT_FALSE((*bia)->session().phase() != Phase::Idle);
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(bia->log().isEmpty());
  EXPECT_EQ((*bia)->IPtoJOIN->text(), "127.0.0.1");
  // They stop answering: the list empties within a few rounds.
  EXPECT_TRUE(WaitFor([&] { return Offered(*bia).isEmpty(); }, 6000));
}

// Queries from a raw socket: only an exact query is answered, the answer is never larger than
// it, and a flood gets a bounded number of answers while the lobby goes on.
TEST_F(Discovery, TheHostAnswersOnlyQueriesAndAtABoundedRate) {
  auto host = Host();
  QUdpSocket asker;
  ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.2"), 0));
  const auto ask = [&](const std::string& bytes) {
    asker.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                        port);
  };
  const auto answers = [&](int ms) {
    std::vector<std::string> got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      Pump(10);
      while (asker.hasPendingDatagrams())
        got.push_back(asker.receiveDatagram().data().toStdString());
    }
    return got;
  };
  const std::string query = MakeQuery();
  for (const std::string& bad :
       {query.substr(0, 64), query + "x", std::string("VKHVQ1"), std::string(kQuerySize, 'x'),
        MakeAnswer({"Eve", 1, false, "10.0.0.1"})}) {
    ask(bad);
  }
  EXPECT_TRUE(answers(300).empty());

  ask(query);
  const auto one = answers(300);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LE(one[0].size(), query.size());
  EXPECT_EQ(ParseAnswer(one[0]), (LobbyAnswer{"Hana", 1, false, "127.0.0.5"}));

  // A flood of 5,000 queries. The answers are read as they come: the flood lasts a second on
  // Linux but up to half a minute under Wine on a busy machine, whose 500 or so answers would
  // overflow the asker's receive buffer (about 256 datagrams) if left unread until the end.
  const int before = (*host)->services().lobbyResponder()->answered();
  QElapsedTimer flood;
  flood.start();
  std::vector<std::string> got;
  for (int i = 0; i < 5000; ++i) {
    ask(query);
    if (i % 100 == 0) {
      for (std::string& answer : answers(1)) got.push_back(std::move(answer));
    }
  }
  for (std::string& answer : answers(500)) got.push_back(std::move(answer));
  const double seconds = flood.elapsed() / 1000.0;
  const int sent = (*host)->services().lobbyResponder()->answered() - before;
  EXPECT_EQ(static_cast<int>(got.size()), sent);
  // The burst of 10, then 20 a second.
  EXPECT_LE(sent, 10 + static_cast<int>(20 * seconds) + 1) << seconds << " s";
  EXPECT_GE(sent, 10);
  // The lobby is as it was and still welcomes.
  Peer ana("127.0.0.3", lobbyPort);
  ASSERT_TRUE(ana.WaitFrames(2));
  EXPECT_EQ(ana.frames()[0], "LIST:Hana,");
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Loopback sockets at 127.0.0.2 and on, each on a port of its own, that send datagrams in turn.
class Senders {
 public:
  explicit Senders(int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<QUdpSocket>());
      EXPECT_TRUE(sockets_.back()->bind(QHostAddress(0x7F000002u + static_cast<quint32>(i)), 0));
    }
  }
  void Send(const std::string& bytes, const QHostAddress& to, quint16 port) {
    QUdpSocket& from = *sockets_[next_++ % sockets_.size()];
    from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), to, port);
  }

 private:
  std::vector<std::unique_ptr<QUdpSocket>> sockets_;
  std::size_t next_ = 0;
};

// 1,000 datagrams at once, more than the system's queue holds (212,992 bytes on Linux, about 280
// of these), and then one genuine datagram, which each side must still read. A side that takes
// a slice of the burst outside readyRead leaves Qt a readyRead with nothing to read, after which
// Qt watches the socket no more (lobby/udpreader.h).
TEST_F(Discovery, AfterABurstEachSideStillReadsTheNextDatagram) {
  const struct {
    const char* what;
    bool host;    // the host's answers, or else the start panel's search
    int senders;  // at 127.0.0.2 and on, beside (for the search) the lobby itself
  } cases[] = {
      {"queries from one sender", true, 1},
      {"queries from four senders", true, 4},
      {"answers from the lobby alone", false, 0},
      {"answers from the lobby and four senders", false, 4},
  };
  constexpr int kBurst = 1000;
  const std::string query = MakeQuery();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.host) {
      auto host = Host();
      Senders flood(c.senders);
      for (int i = 0; i < kBurst; ++i) flood.Send(query, QHostAddress::LocalHost, port);
      // The budget's burst of 10 goes to the flood; half a second gives back 10 answers' worth.
      Pump(500);
      QUdpSocket asker;
      ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.9"), 0));
      asker.writeDatagram(query.data(), static_cast<qint64>(query.size()), QHostAddress::LocalHost,
                          port);
      if (!WaitFor([&] { return asker.hasPendingDatagrams(); }, 3000)) {
        ADD_FAILURE() << "no answer";
        continue;
      }
      const QByteArray answer = asker.receiveDatagram().data();
      EXPECT_EQ(ParseAnswer(answer.toStdString()), (LobbyAnswer{"Hana", 1, false, "127.0.0.5"}));
    } else {
      QUdpSocket lobby;
      ASSERT_TRUE(lobby.bind(QHostAddress::LocalHost, port));
      auto bia = Seeker("Bia");
      ASSERT_TRUE(WaitFor([&] { return lobby.hasPendingDatagrams(); }, 3000));
      const QNetworkDatagram asked = lobby.receiveDatagram();
      const auto answer = [&](QUdpSocket& from, const LobbyAnswer& a) {
        const std::string bytes = MakeAnswer(a);
        from.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), asked.senderAddress(),
                           static_cast<quint16>(asked.senderPort()));
      };
      // The lobby's answers name 8 addresses, so that the list (32 at most) has room left; the
      // senders' come from another port than the lobby's and are read only to be dropped.
      Senders flood(c.senders);
      for (int i = 0; i < kBurst; ++i) {
        const LobbyAnswer a{"Ana", 2, false, "10.0.0." + std::to_string(1 + i % 8)};
        if (c.senders == 0 || i % 5 == 0) {
          answer(lobby, a);
        } else {
          const std::string bytes = MakeAnswer(a);
          flood.Send(bytes, asked.senderAddress(), static_cast<quint16>(asked.senderPort()));
        }
      }
      Pump(500);
      answer(lobby, {"Real", 1, false, "10.9.9.9"});
      EXPECT_TRUE(
          WaitFor([&] { return Offered(*bia).contains("10.9.9.9 - Real (1 jogador)"); }, 3000))
          << Offered(*bia).join(" | ").toStdString();
    }
  }
}

// About 1,000 queries a second for 4 s from four senders, 100 every tenth of a second, as they
// reach a window busy drawing: the host answers about 20 a second all along (the budget, not a
// deaf socket, holds it back), and answers a query just after.
TEST_F(Discovery, UnderAFloodTheHostAnswersAtItsRateThroughoutAndAfter) {
  auto host = Host();
  const LobbyResponder& responder = *(*host)->services().lobbyResponder();
  Senders flood(4);
  const std::string query = MakeQuery();
  constexpr int kSeconds = 4;
  std::vector<int> perSecond;
  QElapsedTimer clock;
  clock.start();
  int sent = 0;
  int before = responder.answered();
  while (static_cast<int>(perSecond.size()) < kSeconds) {
    for (; sent < clock.elapsed() / 100 * 100 + 100; ++sent) {
      flood.Send(query, QHostAddress::LocalHost, port);
    }
    Pump(1);
    if (clock.elapsed() >= 1000 * static_cast<qint64>(perSecond.size() + 1)) {
      perSecond.push_back(responder.answered() - before);
      before = responder.answered();
    }
  }
  std::string counts;
  for (const int n : perSecond) counts += std::to_string(n) + " ";
  SCOPED_TRACE("answers in each second: " + counts + "of " + std::to_string(sent) + " queries");
  // The burst of 10, then 20 a second; and never much fewer.
  int total = 0;
  for (const int n : perSecond) total += n;
  EXPECT_LE(total, 10 + 20 * static_cast<int>(clock.elapsed() / 1000) + 1);
  for (const int n : perSecond) EXPECT_GE(n, 15);

  Pump(300);
  QUdpSocket asker;
  ASSERT_TRUE(asker.bind(QHostAddress("127.0.0.9"), 0));
  asker.writeDatagram(query.data(), static_cast<qint64>(query.size()), QHostAddress::LocalHost,
                      port);
  EXPECT_TRUE(WaitFor([&] { return asker.hasPendingDatagrams(); }, 2000));
}

// What a peer receives on the lobby's port is the same with the answers on and off.
TEST_F(Discovery, TheLobbysWireIsTheSameWithAndWithoutIt) {
  std::vector<std::vector<std::string>> seen;
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    auto host = std::make_unique<Window>("Hana", lobbyPort);
    (*host)->switches.discovery = on;
    (*host)->BOTHOSTClick();
    ASSERT_TRUE((*host)->session().hosting());
    EXPECT_EQ((*host)->services().lobbyResponder() != nullptr, on);
    Peer ana("127.0.0.2", lobbyPort);
    ana.Send("NICK:Ana");
    Peer bia("127.0.0.3", lobbyPort);
    bia.Send("NICK:Bia");
    bia.Send("TEXT:Bia: oi");
    ASSERT_TRUE(ana.WaitFrames(4));
    Pump(200);
    seen.push_back(ana.frames());
  }
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(Discovery, TheSettingTurnsBothSidesOffAndIsOnlyRead) {
  const struct {
    const char* rede;
    bool on;
  } cases[] = {
      {"", true},
      {"[Rede]\r\nDescoberta=0\r\n", false},
      {"[rede]\r\ndescoberta = 0\r\n", false},
      {"[Rede]\r\nDescoberta=1\r\n", true},
      {"[Rede]\r\nRoteador=0\r\n", true},
  };
  const auto path = QString::fromStdU16String(ProgramSettingsFile().path().u16string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rede);
    Window w("Hana", lobbyPort);
    const std::string text =
        "[Principal]\r\nNick=Hana\r\nPasta=" + w.form1->Pasta() + "\r\n" + c.rede;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text.data(), static_cast<qint64>(text.size()));
    }
    w->FormActivate();  // reads the file, and starts asking when on
    EXPECT_EQ(w->switches.discovery, c.on);
    EXPECT_EQ(w->lobbyCompletion() != nullptr, c.on);
    w->BOTHOSTClick();
    EXPECT_EQ(w->services().lobbyResponder() != nullptr, c.on);
    ASSERT_TRUE(w->FormCloseQuery());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), text);
  }
}

// An entry's line on screens narrower than its whole: the nickname gives way, never the address
// or the player count.
TEST(LobbyLine, TheNicknameGivesWayToTheAddressAndTheCount) {
  const QFontMetrics metrics(QApplication::font());
  const LobbyAnswer longest{std::string(kMaxNickInAnswer, 'W'), 12, true, "192.168.100.200"};
  const QString whole =
      "192.168.100.200 - " + QString(kMaxNickInAnswer, 'W') + " (12 jogadores, em partida)";
  const int wholeWidth = metrics.horizontalAdvance(whole);
  ASSERT_EQ(LobbyLine(longest, metrics, wholeWidth), whole);
  for (const int width : {wholeWidth - 1, wholeWidth / 2, 640 - 24}) {
    SCOPED_TRACE(width);
    const QString line = LobbyLine(longest, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    EXPECT_TRUE(line.startsWith("192.168.100.200 - W")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("… (12 jogadores, em partida)")))
        << line.toStdString();
  }
  // A short nickname stays whole at the width of any screen.
  EXPECT_EQ(LobbyLine({"Ana", 1, false, "10.0.0.7"}, metrics, 640 - 24),
            "10.0.0.7 - Ana (1 jogador)");
}

// --- The address box on a real display, clicked as a player does -----------------------------
//
// A start panel in a process of its own (vh-lobby-process --on-screen), drawn on the test's X
// display (Xvfb; under Wine, by Wine's X11 driver), clicked and typed into through the window
// system's input, as a player's hands do: on Linux with xdotool, whose events go through the X
// server, where an open drop-down grabs the pointer. A window test that calls the click
// handlers, or QTest's events sent to the widgets, never sees what a player's click outside it
// does. Under Wine a Windows program cannot start xdotool (a Linux program: CreateProcess
// refuses it), so the events go in through SendInput, into the input queue that Wine's X11
// driver fills from the X server's events: the program sees them as it sees a player's.

struct Point {
  int x = 0;
  int y = 0;
};

#ifdef _WIN32
bool Send(std::vector<INPUT> inputs) {
  const auto n = static_cast<UINT>(inputs.size());
  const bool sent = SendInput(n, inputs.data(), sizeof(INPUT)) == n;
  Pump(100);  // as a hand's keys and buttons follow each other
  return sent;
}
INPUT Key(WORD key, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}
INPUT Mouse(DWORD flags, Point p = {}) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute places run from 0 to 65535 across the screen.
  in.mi.dx = p.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = p.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
  in.mi.dwFlags = flags;
  return in;
}
bool Ready() {
  return true;
}
bool ClickAt(Point p) {
  return Send({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, p)}) &&
         Send({Mouse(MOUSEEVENTF_LEFTDOWN)}) && Send({Mouse(MOUSEEVENTF_LEFTUP)});
}
bool SelectAll() {
  return Send({Key(VK_CONTROL, false), Key('A', false), Key('A', true), Key(VK_CONTROL, true)});
}
// Digits and dots.
bool Type(const std::string& text) {
  for (const char c : text) {
    const WORD key = c == '.' ? VK_OEM_PERIOD : static_cast<WORD>(c);
    if (!Send({Key(key, false), Key(key, true)})) return false;
  }
  return true;
}
bool Enter() {
  return Send({Key(VK_RETURN, false), Key(VK_RETURN, true)});
}
#else
const char* const kXdotool = "/usr/bin/xdotool";

// Runs xdotool with these arguments; whether it ran to a good end.
bool Xdotool(const QStringList& args) {
  QProcess p;
  p.start(QString::fromLatin1(kXdotool), args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(3000);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
bool Ready() {
  return QFileInfo(QString::fromLatin1(kXdotool)).exists();
}
bool ClickAt(Point p) {
  return Xdotool({"mousemove", "--sync", QString::number(p.x), QString::number(p.y)}) &&
         Xdotool({"click", "1"});
}
bool SelectAll() {
  return Xdotool({"key", "ctrl+a"});
}
bool Type(const std::string& text) {
  return Xdotool({"type", "--delay", "30", QString::fromStdString(text)});
}
bool Enter() {
  return Xdotool({"key", "Return"});
}
#endif

// What the on-screen start panel says of itself after "where".
struct Placement {
  Point box, join;
  QString text;  // the box's
  QRect screen, popup;
  int viewport = 0;
  struct Entry {
    Point middle;
    int width = 0;
    int textWidth = 0;
    QString line;
  };
  std::vector<Entry> entries;
};

// The start panel in a process of its own, on the display, ended by its id when the test ends.
class OnScreenSeeker {
 public:
  OnScreenSeeker(const std::string& nick, int lobbyPort, quint16 lanPort) {
    process_.setProgram(VH_LOBBY_PROCESS);
    process_.setArguments({"seek", QString::number(lobbyPort), QString::fromStdString(nick),
                           "--lan-port", QString::number(lanPort), "--on-screen"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~OnScreenSeeker() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();  // SIGKILL, or TerminateProcess, to this very process
    process_.waitForFinished(5000);
  }

  // Waits for a line that starts with `start`; the lines before it are kept as they come.
  std::optional<std::string> WaitLine(const std::string& start, int ms = 10000) {
    std::optional<std::string> found;
    WaitFor(
        [&] {
          Read();
          for (std::size_t i = next_; i < lines_.size(); ++i) {
            if (lines_[i].rfind(start, 0) == 0) {
              found = lines_[i];
              next_ = i + 1;
              return true;
            }
          }
          return false;
        },
        ms);
    return found;
  }
  // Whether the drop-down is open, as the process last said.
  bool listOpen() {
    Read();
    bool open = false;
    for (const std::string& line : lines_) {
      if (line == "list open") open = true;
      if (line == "list closed") open = false;
    }
    return open;
  }
  bool said(const std::string& line) {
    Read();
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void Tell(const std::string& line) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(3000);
  }
  std::optional<Placement> Where() {
    Tell("where");
    if (!WaitLine("where")) return std::nullopt;
    Placement p;
    for (;;) {
      const std::optional<std::string> line = WaitLine("", 5000);
      if (!line) return std::nullopt;
      if (*line == "placed") return p;
      std::istringstream in(*line);
      std::string word;
      in >> word;
      const auto rect = [&] {
        int x, y, w, h;
        in >> x >> y >> w >> h;
        return QRect(x, y, w, h);
      };
      if (word == "box") in >> p.box.x >> p.box.y;
      if (word == "join") in >> p.join.x >> p.join.y;
      if (word == "text") {
        std::string rest;
        std::getline(in, rest);
        p.text = QString::fromStdString(rest.substr(rest.empty() ? 0 : 1));
      }
      if (word == "screen") p.screen = rect();
      if (word == "popup") p.popup = rect();
      if (word == "viewport") in >> p.viewport;
      if (word == "entry") {
        Placement::Entry e;
        in >> e.middle.x >> e.middle.y >> e.width >> e.textWidth;
        std::string rest;
        std::getline(in, rest);
        e.line = QString::fromStdString(rest.substr(rest.empty() ? 0 : 1));
        p.entries.push_back(e);
      }
    }
  }
  std::string output() const {
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  void Read() {
    buffer_ += process_.readAllStandardOutput().toStdString();
    std::size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      buffer_.erase(0, end + 1);
    }
  }

  QProcess process_;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

class AddressBoxOnScreen : public Discovery {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display (test.sh starts one)";
    ASSERT_TRUE(Ready()) << "xdotool is missing (tools/deps.sh installs it)";
    // One pointer and one keyboard focus on the display: the tests that click take turns (ctest
    // runs two at a time, each in a process of its own).
    pointer.setStaleLockTime(0);
    ASSERT_TRUE(pointer.tryLock(120000)) << "the display's pointer stayed taken";
    Discovery::SetUp();
  }

  QLockFile pointer{QDir::temp().filePath("vh-test-pointer.lock")};

  // A start panel that has found the host, its drop-down open from a click in the address box.
  std::unique_ptr<OnScreenSeeker> Opened(const QString& offer) {
    auto seeker = std::make_unique<OnScreenSeeker>("Bia", lobbyPort, port);
    if (!seeker->WaitLine("ready")) {
      ADD_FAILURE() << "the start panel did not start:\n" << seeker->output();
      return nullptr;
    }
    if (!seeker->WaitLine("offer ", 5000)) {
      ADD_FAILURE() << "the box never offered the host:\n" << seeker->output();
      return nullptr;
    }
    const std::optional<Placement> at = seeker->Where();
    if (!at) {
      ADD_FAILURE() << "no placement:\n" << seeker->output();
      return nullptr;
    }
    EXPECT_TRUE(ClickAt(at->box));
    if (!WaitFor([&] { return seeker->listOpen(); }, 5000)) {
      ADD_FAILURE() << "a click in the box did not open the list:\n" << seeker->output();
      return nullptr;
    }
    const std::optional<Placement> open = seeker->Where();
    if (!open || open->entries.size() != 1 || open->entries[0].line != offer) {
      ADD_FAILURE() << "the list does not show the host alone:\n" << seeker->output();
      return nullptr;
    }
    return seeker;
  }
};

// The host's address typed into the box whose list offers it, the list open all along; then one
// click on JOIN, or Enter in the box; or the entry clicked in the list, then JOIN.
TEST_F(AddressBoxOnScreen, ATypedAddressJoinsWithOneClickOnJoinOrEnterTheListOpen) {
  auto host = Host();
  const QString offer = "127.0.0.5 - Hana (1 jogador)";
  const struct {
    const char* how;
    bool typed;  // the address typed over the box's text; else the entry clicked
    bool enter;  // Enter in the box; else a click on JOIN
  } cases[] = {
      {"typed, JOIN clicked", true, false},
      {"typed, Enter", true, true},
      {"the entry clicked, then JOIN", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The last case's player, killed, has dropped out.
    ASSERT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == 1; }));
    auto seeker = Opened(offer);
    ASSERT_TRUE(seeker);
    if (c.typed) {
      // Over the box's "127.0.0.1", as a player does: everything selected, then typed.
      ASSERT_TRUE(SelectAll());
      ASSERT_TRUE(Type("127.0.0.5"));
    } else {
      const std::optional<Placement> at = seeker->Where();
      ASSERT_TRUE(at && at->entries.size() == 1) << seeker->output();
      ASSERT_TRUE(ClickAt(at->entries[0].middle));
      ASSERT_TRUE(WaitFor([&] { return !seeker->listOpen(); }, 5000)) << seeker->output();
    }
    // The list still offers the host while the typed text begins its entry: the click below is
    // the player's first one outside it.
    const std::optional<Placement> at = seeker->Where();
    ASSERT_TRUE(at) << seeker->output();
    EXPECT_EQ(at->text, "127.0.0.5");
    EXPECT_EQ(seeker->listOpen(), c.typed) << seeker->output();
    if (c.enter) {
      ASSERT_TRUE(Enter());
    } else {
      ASSERT_TRUE(ClickAt(at->join));
    }
    EXPECT_TRUE(seeker->WaitLine("connected", 5000)) << "did not join:\n" << seeker->output();
    EXPECT_TRUE(WaitFor([&] { return (*host)->session().roster().size() == 2; }))
        << (*host)->session().roster().size();
    EXPECT_FALSE(seeker->said("box IP inválido.")) << seeker->output();
  }
}

// The longest nickname an answer carries, 64 bytes of the widest letter, on the 1024-pixel
// screen: the list stays on the screen, and its entry shows the address and the player count
// whole (the nickname gives way).
TEST_F(AddressBoxOnScreen, AListWithTheLongestNicknameStaysOnTheScreenAndShowsTheAddress) {
  const std::string nick(kMaxNickInAnswer, 'W');
  Window host(nick, lobbyPort);
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  auto seeker = std::make_unique<OnScreenSeeker>("Bia", lobbyPort, port);
  ASSERT_TRUE(seeker->WaitLine("ready")) << seeker->output();
  ASSERT_TRUE(seeker->WaitLine("offer ", 5000)) << seeker->output();
  std::optional<Placement> at = seeker->Where();
  ASSERT_TRUE(at) << seeker->output();
  ASSERT_TRUE(ClickAt(at->box));
  ASSERT_TRUE(WaitFor([&] { return seeker->listOpen(); }, 5000)) << seeker->output();
  at = seeker->Where();
  ASSERT_TRUE(at) << seeker->output();
  ASSERT_EQ(at->entries.size(), 1u) << seeker->output();
  EXPECT_EQ(at->screen.width(), 1024) << "the test display is 1024 pixels wide (tools/services.sh)";
  EXPECT_TRUE(at->screen.contains(at->popup))
      << "the list at " << at->popup.x() << "," << at->popup.y() << " " << at->popup.width() << "x"
      << at->popup.height() << " on a screen of " << at->screen.width() << "x"
      << at->screen.height();
  const Placement::Entry& entry = at->entries[0];
  EXPECT_TRUE(entry.line.startsWith("127.0.0.5 - WWW")) << entry.line.toStdString();
  EXPECT_TRUE(entry.line.endsWith(" (1 jogador)")) << entry.line.toStdString();
  // The line fits the entry, and the entry the list: nothing of it is cut.
  EXPECT_LE(entry.width, at->viewport);
  EXPECT_LE(entry.textWidth, entry.width) << entry.line.toStdString();
  // And JOIN, one click away, still joins.
  ASSERT_TRUE(SelectAll());
  ASSERT_TRUE(Type("127.0.0.5"));
  ASSERT_TRUE(ClickAt(at->join));
  EXPECT_TRUE(seeker->WaitLine("connected", 5000)) << "did not join:\n" << seeker->output();
}

}  // namespace
}  // namespace vh::test
