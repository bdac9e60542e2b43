// The lobby session driven with frames and actions alone: no window, no socket of the lobby, no
// dialog. A stand-in link records every frame the session sends and to whom; a stand-in view
// records what it shows, in order; the modal box and the launch's pause can run a step of their
// own while they are "open", as frames arrive and connections break behind a real box.
//
// Each table row is a script of steps in, and the frames and effects that must come out. Steps:
//   host                   Hosted() as "Host" at 192.168.0.10
//   join                   JoinStarted() and Connected() as "Ana" at 10.0.0.7, host 200.1.1.1
//                          ("join nameless": without a nickname); joining: JoinStarted() only
//   connect N ADDR         a connection accepted and welcomed; connect-unwelcomed: its welcome
//                          still waits in the queue
//   N> FRAME               a frame from connection N;  < FRAME  a frame from the host
//   drop N                 connection N broke (closed, then the drop-out); close N: closed only
//   box: STEP              the next modal box runs STEP while open; pause: STEP the next sleep
//   mark                   forgets what was sent and shown so far
//   and the player's actions: kick, say, map, monsters, start, return, ping, leave, fail,
//   disconnect, tick (the clock), changeip.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "lobby/session.h"
#include "lobby/tunnel.h"
#include "lobby/wire.h"
#include "platform/clock.h"

namespace vh {
namespace {

// The "host" step hands this out as the host's own address, and the tunnel test expects it as the
// table's first member. Most expected rosters and launches spell the address out as text, so a
// change here has to be made in those strings too.
constexpr char kHostAddress[] = "192.168.0.10";
constexpr char kClientAddress[] = "10.0.0.7";
constexpr char kTypedHost[] = "200.1.1.1";

// Makes an owning copy. The session passes views that need not outlive the call, while the
// recorders keep their entries until the test compares them; a std::string can also be joined with
// + to the prefixes.
std::string F(std::string_view frame) {
  return std::string(frame);
}

// Writes each outgoing call as one line in one list, so a test checks the order between recipients
// as well as the text. The prefix names the kind: "1 LIST:Host," went to connection 1, "all-1
// SAIU:Bob" to everyone but connection 1, "host NICK:Ana" to the host, "bytes 2 ..." went as raw
// bytes, and "close 1" is a closing.
class FakeLink : public SessionLink {
 public:
  // Bench fills this by position (open, welcomed, address, throughServer), so the order of the
  // fields matters. The defaults serve the entries that "drop" and "close" create for a number
  // that was not connected before.
  struct Peer {
    bool open = true;
    bool welcomed = true;
    std::string address;
    bool throughServer = false;
  };

  // A frame for a closed or unknown connection leaves no trace, as it would reach nobody. An
  // expected list without such a frame therefore says that nothing was delivered, not that the
  // session did not try.
  void SendTo(PeerId peer, std::string_view frame) override {
    if (IsOpen(peer)) sent.push_back(std::to_string(peer) + " " + F(frame));
  }
  void SendBytesTo(PeerId peer, std::string_view bytes) override {
    if (IsOpen(peer)) sent.push_back("bytes " + std::to_string(peer) + " " + F(bytes));
  }
  // A broadcast is one entry however many connections are open, even with none: a host alone still
  // records "all INIT:JOGO". The receivers are not worked out here; tests judge the exception
  // alone.
  void SendToAll(std::string_view frame, std::optional<PeerId> except) override {
    sent.push_back((except ? "all-" + std::to_string(*except) : std::string("all")) + " " +
                   F(frame));
  }
  bool IsOpen(PeerId peer) const override {
    const auto it = peers.find(peer);
    return it != peers.end() && it->second.open;
  }
  // The check comes first because at() throws for an unknown number. A closed connection answers
  // with an empty address although its entry still holds the old one.
  std::string AddressOf(PeerId peer) const override {
    return IsOpen(peer) ? peers.at(peer).address : std::string();
  }
  // Does not look at whether the connection is open: one that was welcomed and then closed still
  // answers true, so a caller that needs both has to ask both.
  bool IsWelcomed(PeerId peer) const override {
    const auto it = peers.find(peer);
    return it != peers.end() && it->second.welcomed;
  }
  bool ThroughServer(PeerId peer) const override {
    return IsOpen(peer) && peers.at(peer).throughServer;
  }
  void SetAddress(PeerId peer, const std::string& address) override {
    if (IsOpen(peer)) peers[peer].address = address;
  }
  // Recorded even when the connection is already closed, unlike a send, so a needless second close
  // shows up in a test. The session is not told of a drop from here; a script that wants the drop
  // that follows a kick writes "drop 1" itself.
  void Close(PeerId peer) override {
    sent.push_back("close " + std::to_string(peer));
    peers[peer].open = false;
  }
  void SendToHost(std::string_view frame) override { sent.push_back("host " + F(frame)); }
  std::string HostAddress() const override { return kTypedHost; }

  std::map<PeerId, Peer> peers;
  std::vector<std::string> sent;
};

// What the view shows and what the services are asked, in one ordered list.
struct Effects {
  std::vector<std::string> log;
  void Add(std::string e) { log.push_back(std::move(e)); }
};

// Effects whose order matters go to the shared log. The nickname, the notices and the roster are
// kept in fields beside it, so a row's expected effects do not list a roster update; rows compare
// the last roster on its own.
class FakeView : public SessionView {
 public:
  // Keeps a reference, so the log must outlive the view. Bench declares its effects before its
  // view for that reason.
  explicit FakeView(Effects& effects) : effects_(effects) {}

  std::string Nick() const override { return nick; }
  void SetNick(const std::string& n) override { nick = n; }
  std::string OwnAddress() const override { return ownAddress; }
  void AddChatLine(const std::string& line) override { effects_.Add("line " + line); }
  void AddNotice(const std::string& line) override { notices.push_back(line); }
  void ShowRoster(const Roster& r) override {
    std::string shown;
    for (const Roster::Entry& e : r.entries()) {
      shown += (shown.empty() ? "" : " ") + e.nick + "@" + e.address;
    }
    roster = shown;
  }
  void ShowMap(const std::string& map) override { effects_.Add("map " + map); }
  void ShowMonsters(bool on) override { effects_.Add(on ? "monsters on" : "monsters off"); }
  // Exactly one map is installed. E1L1.MAP takes the branch where a chosen map is accepted, and a
  // name such as ZZ.MAP the one where the player reports that it is missing.
  bool HasMap(const std::string& map) const override { return map == "E1L1.MAP"; }
  // The waiting step is moved out of the field before it runs. A box opened by that step then
  // finds the field empty and does not run it again, and the step may itself set a new one.
  void ShowMessage(const std::string& text) override {
    effects_.Add("box " + text);
    // The box's event loop: what was queued behind it runs now, once.
    if (whileBoxOpen) std::exchange(whileBoxOpen, nullptr)();
  }
  void ShowLobbyControls(bool hosting) override {
    effects_.Add(hosting ? "controls host" : "controls client");
  }
  void ShowGreeting() override { effects_.Add("greeting"); }
  void ShowDisconnected() override { effects_.Add("start panel"); }
  void ShowLaunchScreen() override { effects_.Add("launch screen"); }
  void ShowLobbyAgain() override { effects_.Add("lobby again"); }
  // The last branch takes every cue that is not one of the two named ones. A new kind of cue would
  // be logged as "cue return" until it gets a branch of its own.
  void PlayCue(Cue cue) override {
    effects_.Add(cue == Cue::ReservedNick ? "cue reserved"
                 : cue == Cue::PlayerLeft ? "cue left"
                                          : "cue return");
  }
  void AskForAttention() override { effects_.Add("attention"); }

  std::string nick;
  std::string ownAddress;
  std::string roster;
  std::vector<std::string> notices;
  std::function<void()> whileBoxOpen;

 private:
  Effects& effects_;
};

// Splits at runs of white space, so no word is empty and an empty text gives an empty list. A
// "connect" step that lacks its address therefore fails at args.at(1) with an exception instead of
// reading past the end.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ",") + i;
  return s;
}

// One session with its stand-ins; the clock and the sleep are made instant and fixed.
class Bench {
 public:
  Bench() : view(effects), session(link, view, Services()) {
    // The game's tunnel opens Qt sockets; they want an application object.
    static int argc = 1;
    // Qt keeps references to argc and argv for as long as the application object lives, so these
    // are static like the object itself. The name is a writable array because argv holds pointers
    // to non-const char.
    static char name[] = "session_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object in a process. The first Bench creates it unless the test
    // program already has one, and it stays for all later ones; deleting it with a Bench would
    // take it from under the next.
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    // Sleeping returns at once and only leaves its length in the list, so a four-second pause
    // costs a test no time. The step set by "pause:" runs inside the call, as frames would arrive
    // during a real pause, and is taken out of the field first so that it runs once.
    previousSleep_ = SetSleepHook([this](int ms) {
      sleeps.push_back(ms);
      if (duringPause) std::exchange(duringPause, nullptr)();
    });
    // Reads the field at each call rather than copying it now, so a "tick" step changes what the
    // session sees from then on. Time stands still between such steps.
    previousTick_ = SetTickHook([this] { return tick; });
    // Ports the system picks, on loopback: nothing a test asks for can be taken.
    session.tunnelPlace.port = 0;
  }
  // The hooks are global and capture this Bench, so they must be put back before it goes. Some
  // tests hold two at a time: the later one's hooks serve both while it lives, and since it is
  // destroyed first, the earlier one's hooks come back in the right order.
  ~Bench() {
    SetSleepHook(previousSleep_);
    SetTickHook(previousTick_);
  }

  // The functions capture this Bench by pointer, so it must stay where it was built and not be
  // copied or moved. Those that record effects write to the same log as the view, which lets a row
  // fix the order between what is shown and what is asked of the system.
  SessionServices Services() {
    SessionServices s;
    s.openRouter = [this](bool hosting) { effects.Add(hosting ? "router host" : "router client"); };
    s.answerSearches = [this] { effects.Add("answer searches"); };
    s.reservedNick = [](std::string_view nick) { return nick == "Duke"; };
    s.enterGameFolder = [this] { effects.Add("game folder"); };
    // Consecutive numbers instead of random ones. The first draw is 0x1111222233334444, which the
    // match tests expect as the token of the table; the next ends in 4445. A further draw ahead of
    // the token's would break those tests.
    s.random = [this] { return nextRandom++; };
    s.logFailure = [this](std::string_view what, std::string_view reason) {
      failures.push_back(std::string(what) + " | " + std::string(reason));
    };
    s.launchGame = [this](const std::vector<std::string>& addresses, bool tunnelled,
                          const MatchOptions& options) {
      effects.Add("launch " + Join(addresses) + (tunnelled ? " tunnelled" : "") + " map " +
                  options.map + (options.monsters ? " monsters" : ""));
    };
    s.closeGame = [this] { effects.Add("close game"); };
    s.gameRelayAddress = [this] { return gameRelay; };
    return s;
  }

  void Run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) Step(step);
  }

  // Cuts at the first space only. The rest of "1> TEXT:Bob: oi host!" keeps its own spaces and
  // reaches the session as one whole frame, and "1> " delivers an empty one. The step for a box or
  // a pause comes back through here with its inner step, while the outer step is still running.
  void Step(const std::string& step) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    const std::vector<std::string> args = Words(rest);
    if (verb == "host") {
      view.nick = "Host";
      view.ownAddress = kHostAddress;
      session.Hosted();
    } else if (verb == "join") {
      // A nickname already in the view is kept, so a script that disconnects and joins again goes
      // on under the same name. "nameless" leaves it empty, and the session has to provide one.
      if (view.nick.empty() && rest != "nameless") view.nick = "Ana";
      view.ownAddress = kClientAddress;
      session.JoinStarted();
      session.Connected();
    } else if (verb == "join-through-server") {
      view.nick = "Ana";
      view.ownAddress = kClientAddress;
      session.JoinStarted();
      // Comes between the two calls because the session must know this address by the time it
      // announces the player: VIAS: has to reach the host ahead of NICK:.
      session.ReachedThroughServer(rest);
      session.Connected();
    } else if (verb == "joining") {
      view.nick = "Ana";
      session.JoinStarted();
    } else if (verb == "connect" || verb == "connect-unwelcomed" ||
               verb == "connect-through-server") {
      const PeerId peer = std::stoull(args.at(0));
      // The entry must be in place before the session is told. With no open entry the welcome's
      // lists would be dropped by SendTo, and the questions about address and welcome would get
      // the answers for an unknown connection. Assigning the whole entry also gives a reused
      // number a fresh start.
      link.peers[peer] = {true, verb != "connect-unwelcomed", args.at(1),
                          verb == "connect-through-server"};
      session.PeerConnected(peer);
    } else if (verb.size() > 1 && verb.back() == '>') {
      const PeerId peer = std::stoull(verb.substr(0, verb.size() - 1));
      // The address the connection had when its read began.
      const auto it = link.peers.find(peer);
      // Looked up without creating an entry, so a frame from a connection that was never accepted
      // can be tried. The address is copied before the call, and a change the session makes while
      // handling the frame does not alter it. A closed connection still gives the address it had.
      const std::string address = it == link.peers.end() ? "" : it->second.address;
      session.FrameFromPeer(peer, address, rest);
    } else if (verb == "<") {
      session.FrameFromHost(rest);
    } else if (verb == "drop") {
      const PeerId peer = std::stoull(rest);
      // Closed before the session hears of it, so a frame the session tried to send to the lost
      // connection would not be recorded.
      link.peers[peer].open = false;
      session.PeerDropped(peer);
    } else if (verb == "close") {
      link.peers[std::stoull(rest)].open = false;
    } else if (verb == "box:") {
      view.whileBoxOpen = [this, rest] { Step(rest); };
    } else if (verb == "pause:") {
      duringPause = [this, rest] { Step(rest); };
    } else if (verb == "mark") {
      // The roster, the connections, the clock and any waiting box or pause step are kept. A row
      // that expects nothing to happen after its mark can thus still compare the roster shown
      // before it.
      link.sent.clear();
      effects.log.clear();
      failures.clear();
      sleeps.clear();
    } else if (verb == "kick") {
      session.Kick(rest);
    } else if (verb == "say") {
      session.Say(rest);
    } else if (verb == "map") {
      session.ChooseMap(rest);
    } else if (verb == "monsters") {
      session.SetMonsters(rest == "on");
    } else if (verb == "start") {
      session.StartMatch();
    } else if (verb == "return") {
      session.ReturnFromMatch();
    } else if (verb == "ping") {
      session.Ping();
    } else if (verb == "leave") {
      session.Leave();
    } else if (verb == "fail") {
      session.Failed(rest);
    } else if (verb == "disconnect") {
      session.Disconnected();
    } else if (verb == "tick") {
      // Sets the clock to this value; it does not move it forward by it. The value has to fit in
      // 32 bits, as 4294967290 just does.
      tick = static_cast<std::uint32_t>(std::stoul(rest));
    } else if (verb == "changeip") {
      session.ChangeOwnAddress(rest);
    } else if (verb == "game-relay") {
      // The session gets this only when it asks for the address, so scripts put the step ahead of
      // the start or the join.
      gameRelay = stun::ParseAddress(rest);
    } else if (verb == "tunnel") {
      session.setTunnel(rest == "on");
    } else {
      // Does not stop the script: a misspelt step fails its test and names itself, and the steps
      // after it still run.
      ADD_FAILURE() << "unknown step: " << step;
    }
  }

  FakeLink link;
  Effects effects;
  FakeView view;
  std::vector<std::string> failures;
  std::vector<int> sleeps;
  std::function<void()> duringPause;
  std::uint32_t tick = 1000;
  std::uint64_t nextRandom = 0x1111'2222'3333'4444ULL;
  // This player's relayed address for the game's datagrams, when it has one.
  std::optional<stun::Address> gameRelay;
  // Stands after everything its services and its fakes use. Members are built in the order they
  // are declared and destroyed in reverse, so the session finds the link, the view and the
  // recording lists ready and is gone before they are.
  Session session;

 private:
  SleepHook previousSleep_;
  TickHook previousTick_;
};

// The sent frames and the effects are compared in full for every row, so an empty list means that
// nothing may come out, not that it does not matter. Only the roster can be left out, by leaving
// it null.
struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> sent;     // after the last "mark", in order
  std::vector<std::string> effects;  // after the last "mark", in order
  const char* roster = nullptr;      // the last one shown, when given
};

// Every row gets a new Bench, so rows share no state and can be reordered or removed freely. The
// comparisons do not stop at a failure, and the trace puts the row's name beside it.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.Run(c.steps);
    EXPECT_EQ(b.link.sent, c.sent);
    EXPECT_EQ(b.effects.log, c.effects);
    if (c.roster) {
      EXPECT_EQ(b.view.roster, c.roster);
    }
  }
}

// Two players who have joined the host: Bob on connection 1, Cid on 2, behind one router.
const std::vector<std::string> kBobAndCid = {
    "host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.5", "2> NICK:Cid", "mark"};

// Takes the first list by value, and that copy is what grows, so shared scripts such as kBobAndCid
// stay as they are. As those end with "mark", steps appended to them are the ones measured; a row
// that adds another "mark" moves the starting point once more.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- The host ------------------------------------------------------------------------------

TEST(SessionHost, OpeningTheLobby) {
  Bench b;
  // There is no "mark", so the expected lists hold everything that opening a lobby does. The host
  // is on its own roster from the start, and with nobody connected it sends no frame.
  b.Run({"host"});
  EXPECT_EQ(b.session.phase(), Phase::Hosting);
  EXPECT_EQ(b.effects.log, (std::vector<std::string>{"router host", "answer searches",
                                                     "controls host", "greeting"}));
  EXPECT_EQ(b.view.roster, "Host@192.168.0.10");
  EXPECT_TRUE(b.link.sent.empty());
}

// Connecting and entering are two steps. A connection is sent the lists at once but is not on the
// roster, and nobody is told of it, until its NICK: arrives. The two lists run in the same order,
// name for address, with a comma after each item.
TEST(SessionHost, WelcomeAndArrivals) {
  RunCases({
      {"the lists to the newcomer alone, names first",
       {"host", "mark", "connect 1 10.0.0.5"},
       {"1 LIST:Host,", "1 IPLS:192.168.0.10,"},
       {}},
      {"with a map chosen, MAPA: to everyone after the lists",
       {"host", "map E1L1.MAP", "mark", "connect 1 10.0.0.5"},
       {"1 LIST:Host,", "1 IPLS:192.168.0.10,", "all MAPA:E1L1.MAP"},
       {}},
      {"the second newcomer's lists hold the first player",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "mark", "connect 2 10.0.0.6"},
       {"2 LIST:Host,Bob,", "2 IPLS:192.168.0.10,10.0.0.5,"},
       {}},
      {"NICK: enters the player at the connection's address, to all but its own connection",
       {"host", "connect 1 10.0.0.5", "mark", "1> NICK:Bob"},
       {"all-1 ENTR:Bob,10.0.0.5"},
       {"line Bob entrou no chat!", "attention"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"a reserved nickname has its clip",
       {"host", "connect 1 10.0.0.5", "mark", "1> NICK:Duke"},
       {"all-1 ENTR:Duke,10.0.0.5"},
       {"line Duke entrou no chat!", "attention", "cue reserved"}},
      {"two players behind one router, one nickname: both listed",
       {"host", "connect 1 10.0.0.5", "connect 2 10.0.0.5", "mark", "1> NICK:Bob", "2> NICK:Bob"},
       {"all-1 ENTR:Bob,10.0.0.5", "all-2 ENTR:Bob,10.0.0.5"},
       {"line Bob entrou no chat!", "attention", "line Bob entrou no chat!", "attention"},
       "Host@192.168.0.10 Bob@10.0.0.5 Bob@10.0.0.5"},
      {"an unknown tag and a frame shorter than a tag do nothing",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "mark", "1> ABCD:x", "1> NIC", "1> "},
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5"},
  });
}

// A player who came through the relay server arrives from the server's relay address; its
// program says where it is before its nickname. Nobody else may move its own address so.
TEST(SessionHost, APlayerThroughTheRelayServerIsListedAtTheAddressItReports) {
  RunCases({
      {"reported before NICK:: its entry, ENTR: and later lists carry it",
       {"host", "connect-through-server 1 198.51.100.9", "mark", "1> VIAS:203.0.113.44",
        "1> NICK:Bob", "connect 2 10.0.0.6"},
       {"all-1 ENTR:Bob,203.0.113.44", "2 LIST:Host,Bob,", "2 IPLS:192.168.0.10,203.0.113.44,"},
       {"line Bob entrou no chat!", "attention"},
       "Host@192.168.0.10 Bob@203.0.113.44"},
      {"after NICK:, too late: the player stays where it was listed",
       {"host", "connect-through-server 1 198.51.100.9", "1> NICK:Bob", "mark",
        "1> VIAS:203.0.113.44", "connect 2 10.0.0.6"},
       {"2 LIST:Host,Bob,", "2 IPLS:192.168.0.10,198.51.100.9,"},
       {},
       "Host@192.168.0.10 Bob@198.51.100.9"},
      {"from a connection that did not come through the server: ignored",
       {"host", "connect 1 10.0.0.5", "mark", "1> VIAS:203.0.113.44", "1> NICK:Bob"},
       {"all-1 ENTR:Bob,10.0.0.5"},
       {"line Bob entrou no chat!", "attention"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
  });
  // Each of these differs from a plain dotted address in one way: empty, three parts, more text
  // after a comma, a leading zero, a trailing space, a part above 255. Addresses travel in
  // comma-separated lists, so one with a comma in it would shift the pairs at every receiver. The
  // player still enters, at the address the host sees.
  for (const char* lie : {"VIAS:", "VIAS:203.0.113", "VIAS:203.0.113.44,Ana", "VIAS:1.2.3.04",
                          "VIAS:203.0.113.44 ", "VIAS:203.0.113.256"}) {
    SCOPED_TRACE(lie);
    Bench b;
    b.Run(
        {"host", "connect-through-server 1 198.51.100.9", std::string("1> ") + lie, "1> NICK:Bob"});
    EXPECT_EQ(b.view.roster, "Host@192.168.0.10 Bob@198.51.100.9");
  }
}

// An entry belongs to the connection whose first NICK: made it, and a goodbye counts for that
// entry alone. With Bob on connections 1 and 2, "2> QUIT:Bob" must remove the second Bob, so that
// "drop 1" still finds the first. Removal by name would take the wrong one and leave a player on
// the list whose connection is gone.
TEST(SessionHost, QuitIsHonouredForTheConnectionsOwnPlayerOnce) {
  RunCases({
      {"its own player leaves",
       With(kBobAndCid, {"1> QUIT:Bob"}),
       {"all-1 SAIU:Bob"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Cid@10.0.0.5"},
      {"a QUIT: for another player behind the same router is ignored",
       With(kBobAndCid, {"1> QUIT:Cid"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"a QUIT: from a connection that never said NICK: is ignored",
       With(kBobAndCid, {"connect 3 10.0.0.9", "mark", "3> QUIT:Bob"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"only the first NICK: of a connection is its own player",
       With(kBobAndCid, {"1> NICK:Zed", "mark", "1> QUIT:Zed"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5 Zed@10.0.0.5"},
      {"a second QUIT: takes nobody, not another of that name",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.6", "2> NICK:Bob", "mark",
        "2> QUIT:Bob", "2> QUIT:Bob"},
       {"all-2 SAIU:Bob"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"same nickname: the second connection's QUIT: takes its own entry, not the first",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.6", "2> NICK:Bob", "mark",
        "2> QUIT:Bob", "drop 1"},
       {"all-2 SAIU:Bob", "all-1 TEXT: Bob caiu. (timeout)", "all-1 SAIU:Bob"},
       {"line Bob saiu do chat!", "cue left", "line Bob caiu. (timeout)"},
       "Host@192.168.0.10"},
      {"a connection that said QUIT: and then closes is no drop-out",
       With(kBobAndCid, {"1> QUIT:Bob", "mark", "drop 1"}),
       {},
       {},
       "Host@192.168.0.10 Cid@10.0.0.5"},
  });
}

// A drop follows the same ownership as a goodbye but looks different: the others get a TEXT: line
// and then SAIU:, while the host shows the timeout line without the "cue left" of a player who
// says goodbye. Once the entry is gone, a repeated report finds nothing to remove.
TEST(SessionHost, DropOutTakesTheConnectionsOwnPlayerOnly) {
  RunCases({
      {"its own player, not the other one behind the same router",
       With(kBobAndCid, {"drop 2"}),
       {"all-2 TEXT: Cid caiu. (timeout)", "all-2 SAIU:Cid"},
       {"line Cid caiu. (timeout)"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"same nickname at two addresses: the dropped connection's entry goes",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.6", "2> NICK:Bob", "mark",
        "drop 2"},
       {"all-2 TEXT: Bob caiu. (timeout)", "all-2 SAIU:Bob"},
       {"line Bob caiu. (timeout)"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"an anonymous connection takes nobody",
       With(kBobAndCid, {"connect 3 10.0.0.5", "mark", "drop 3"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"the entry of a second NICK: on a connection stays when it drops",
       With(kBobAndCid, {"1> NICK:Zed", "mark", "drop 1"}),
       {"all-1 TEXT: Bob caiu. (timeout)", "all-1 SAIU:Bob"},
       {"line Bob caiu. (timeout)"},
       "Host@192.168.0.10 Cid@10.0.0.5 Zed@10.0.0.5"},
      {"a drop reported twice takes nobody the second time",
       With(kBobAndCid, {"drop 1", "mark", "drop 1"}),
       {},
       {},
       "Host@192.168.0.10 Cid@10.0.0.5"},
  });
}

// The order matters on the kicked player's side: the line that tells it must go out before the
// close, as nothing can be sent afterwards. The others are told by a broadcast that leaves the
// kicked connection out. An entry without a connection of its own has nobody to leave out, so
// there the broadcast goes to all.
TEST(SessionHost, Kick) {
  RunCases({
      {"the own connection is told and closed; the others, the same router's too, hear of it",
       With(kBobAndCid, {"kick Bob"}),
       {"all-1 TEXT: Bob foi expulso do chat!", "all-1 SAIU:Bob",
        "1 TEXT:" + W(" Você foi expulso do chat!"), "close 1"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Cid@10.0.0.5"},
      {"one whose welcome still waits is closed untold",
       {"host", "connect-unwelcomed 1 10.0.0.5", "1> NICK:Bob", "mark", "kick Bob"},
       {"all-1 TEXT: Bob foi expulso do chat!", "all-1 SAIU:Bob", "close 1"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10"},
      {"a connection already gone is neither told nor closed again",
       With(kBobAndCid, {"close 1", "kick Bob"}),
       {"all-1 TEXT: Bob foi expulso do chat!", "all-1 SAIU:Bob"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Cid@10.0.0.5"},
      {"the kicked connection's drop that follows takes nobody",
       With(kBobAndCid, {"kick Bob", "mark", "drop 1", "1> QUIT:Bob"}),
       {},
       {},
       "Host@192.168.0.10 Cid@10.0.0.5"},
      {"two of one name: the first listed goes, with its own connection",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.6", "2> NICK:Bob", "mark",
        "kick Bob"},
       {"all-1 TEXT: Bob foi expulso do chat!", "all-1 SAIU:Bob",
        "1 TEXT:" + W(" Você foi expulso do chat!"), "close 1"},
       {"line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Bob@10.0.0.6"},
      {"an entry without a connection of its own: everyone hears it, nobody is closed",
       With(kBobAndCid, {"1> NICK:Zed", "mark", "kick Zed"}),
       {"all TEXT: Zed foi expulso do chat!", "all SAIU:Zed"},
       {"line Zed saiu do chat!", "cue left"},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"a name not listed, and the host's own, do nothing",
       With(kBobAndCid, {"kick Dan", "kick Host"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"a joined player cannot kick",
       {"join", "< LIST:Host,Bob,", "< IPLS:1.1.1.1,2.2.2.2,", "mark", "kick Bob"},
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
  });
}

TEST(SessionHost, ChangeOfAddress) {
  // Two players of one name at different addresses. A search by name alone would find the first,
  // on connection 1, so the rows that send from connection 2 show that the sender's own entry is
  // meant.
  const std::vector<std::string> twoBobs = {
      "host", "connect 1 10.0.0.5", "1> NICK:Bob", "connect 2 10.0.0.6", "2> NICK:Bob", "mark"};
  // The box runs other events while it is open, so a position or reference taken beforehand may be
  // stale when it closes. With Host, Bob and Bob listed, dropping connection 1 moves the second
  // Bob from place 2 to place 1, and his entry has to be looked up again. If it is gone, no other
  // entry changes, yet the CGIP: frame still goes to the others.
  RunCases({
      {"its own player's address, shown in a box, to the others",
       With(kBobAndCid, {"1> CGIP:Bob,5.5.5.5"}),
       {"all-1 CGIP:Bob,5.5.5.5"},
       {"box [Bob,5.5.5.5]"},
       "Host@192.168.0.10 Bob@5.5.5.5 Cid@10.0.0.5"},
      {"a liar naming another player is ignored",
       With(kBobAndCid, {"2> CGIP:Bob,6.6.6.6"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"an anonymous connection is ignored",
       With(kBobAndCid, {"connect 3 10.0.0.9", "mark", "3> CGIP:Bob,6.6.6.6"}),
       {},
       {},
       "Host@192.168.0.10 Bob@10.0.0.5 Cid@10.0.0.5"},
      {"two of one name: the sender's own entry changes, not the first of that name",
       With(twoBobs, {"2> CGIP:Bob,7.7.7.7"}),
       {"all-2 CGIP:Bob,7.7.7.7"},
       {"box [Bob,7.7.7.7]"},
       "Host@192.168.0.10 Bob@10.0.0.5 Bob@7.7.7.7"},
      {"the connection drops while the box is open: no entry changes",
       With(twoBobs, {"box: drop 2", "2> CGIP:Bob,7.7.7.7"}),
       {"all-2 TEXT: Bob caiu. (timeout)", "all-2 SAIU:Bob", "all-2 CGIP:Bob,7.7.7.7"},
       {"box [Bob,7.7.7.7]", "line Bob caiu. (timeout)"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"its player says goodbye while the box is open: no entry changes",
       With(twoBobs, {"box: 2> QUIT:Bob", "2> CGIP:Bob,7.7.7.7"}),
       {"all-2 SAIU:Bob", "all-2 CGIP:Bob,7.7.7.7"},
       {"box [Bob,7.7.7.7]", "line Bob saiu do chat!", "cue left"},
       "Host@192.168.0.10 Bob@10.0.0.5"},
      {"a player listed before it drops while the box is open: its entry is found again",
       With(twoBobs, {"box: drop 1", "2> CGIP:Bob,7.7.7.7"}),
       {"all-1 TEXT: Bob caiu. (timeout)", "all-1 SAIU:Bob", "all-2 CGIP:Bob,7.7.7.7"},
       {"box [Bob,7.7.7.7]", "line Bob caiu. (timeout)"},
       "Host@192.168.0.10 Bob@7.7.7.7"},
      {"a newcomer while the box is open",
       With(twoBobs, {"box: connect 3 10.0.0.9", "2> CGIP:Bob,7.7.7.7"}),
       {"3 LIST:Host,Bob,Bob,", "3 IPLS:192.168.0.10,10.0.0.5,10.0.0.6,", "all-2 CGIP:Bob,7.7.7.7"},
       {"box [Bob,7.7.7.7]"},
       "Host@192.168.0.10 Bob@10.0.0.5 Bob@7.7.7.7"},
      {"the host's own /changeip: its entry, and CGIP: to everyone",
       With(kBobAndCid, {"changeip 8.8.8.8"}),
       {"all CGIP:Host,8.8.8.8"},
       {},
       "Host@8.8.8.8 Bob@10.0.0.5 Cid@10.0.0.5"},
  });
}

// Attention follows the whole-word rule of NamesNick: "oi host!" names the host in another case,
// "ghostly" only has the letters inside it. The host's own line is exempt. Setting monsters
// produces a frame but no effect in the view, while choosing a map produces both.
TEST(SessionHost, ChatAndPing) {
  RunCases({
      {"a line goes to the others as it came, and is shown",
       With(kBobAndCid, {"1> TEXT:Bob: oi"}),
       {"all-1 TEXT:Bob: oi"},
       {"line Bob: oi"}},
      {"a line that names the host asks for attention",
       With(kBobAndCid, {"1> TEXT:Bob: oi host!"}),
       {"all-1 TEXT:Bob: oi host!"},
       {"line Bob: oi host!", "attention"}},
      {"a word that only contains the name does not",
       With(kBobAndCid, {"1> TEXT:Bob: ghostly"}),
       {"all-1 TEXT:Bob: ghostly"},
       {"line Bob: ghostly"}},
      {"the host's own line, naming itself, to everyone without attention",
       With(kBobAndCid, {"say eu sou o Host"}),
       {"all TEXT:Host: eu sou o Host"},
       {"line Host: eu sou o Host"}},
      {"PING: is answered on its own connection",
       With(kBobAndCid, {"2> PING:SERVER"}),
       {"2 PONG:SERVER"},
       {}},
      {"a client's PONG: figure is shown with its address",
       With(kBobAndCid, {"1> PONG:37"}),
       {},
       {"line Ping (10.0.0.5): 37"}},
      {"the host does not ping", With(kBobAndCid, {"ping"}), {}, {}},
      {"monsters and the map to everyone",
       With(kBobAndCid, {"monsters on", "map E1L1.MAP", "monsters off"}),
       {"all MONS:1", "all MAPA:E1L1.MAP", "all MONS:0"},
       {"map E1L1.MAP"}},
  });
}

// --- A joined player -------------------------------------------------------------------------

TEST(SessionClient, Joining) {
  {
    Bench b;
    b.Run({"join"});
    EXPECT_EQ(b.session.phase(), Phase::Joined);
    // The announcements follow the nickname: the tunnel's, then the map exchange's.
    EXPECT_EQ(b.link.sent,
              (std::vector<std::string>{"host NICK:Ana", "host TUNL:2", "host MAPI:1"}));
    // Joining sleeps once, for 100 ms. The hook returns at once, so this list is the one place
    // where the pause can be seen.
    EXPECT_EQ(b.sleeps, std::vector<int>{100});
    EXPECT_EQ(b.effects.log,
              (std::vector<std::string>{"controls client", "router client", "greeting"}));
    EXPECT_EQ(b.view.roster, "Ana@10.0.0.7");
  }
  {
    SCOPED_TRACE("without the tunnel: no TUNL:");
    Bench b;
    b.Run({"tunnel off", "join"});
    EXPECT_EQ(b.link.sent, (std::vector<std::string>{"host NICK:Ana", "host MAPI:1"}));
  }
  {
    SCOPED_TRACE("without a nickname: a guest's, kept and sent");
    Bench b;
    b.Run({"join nameless"});
    // Stops the test here if the prefix is missing, because the next line skips its five letters
    // and std::stoi throws when no number follows.
    ASSERT_TRUE(b.view.nick.starts_with("Guest")) << b.view.nick;
    // The number is held to a range and not to a value. What has to agree exactly is the name
    // itself: the one kept in the view, the one sent to the host and the one on the roster.
    const int number = std::stoi(b.view.nick.substr(5));
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 998);
    EXPECT_EQ(b.link.sent.at(0), "host NICK:" + b.view.nick);
    EXPECT_EQ(b.view.roster, b.view.nick + "@10.0.0.7");
  }
  {
    SCOPED_TRACE("through the relay server: where the server sees this player, before NICK:");
    Bench b;
    b.Run({"join-through-server 203.0.113.44"});
    EXPECT_EQ(b.link.sent, (std::vector<std::string>{"host VIAS:203.0.113.44", "host NICK:Ana",
                                                     "host TUNL:2", "host MAPI:1"}));
    EXPECT_EQ(b.view.roster, "Ana@10.0.0.7");
    SCOPED_TRACE("and the next lobby, joined directly, is not told it");
    // The address learnt through the server belongs to the lobby that has ended. If it outlived
    // the disconnection, the next host would be sent a VIAS: by a player who had joined it
    // directly.
    b.Run({"disconnect", "mark", "join"});
    EXPECT_EQ(b.link.sent,
              (std::vector<std::string>{"host NICK:Ana", "host TUNL:2", "host MAPI:1"}));
  }
}

TEST(SessionClient, FramesFromTheHost) {
  // Ana's own entry comes first because joining made it; the two lists then add the host and Bob
  // behind her. The names wait until the addresses arrive, and the pairing uses them up, which is
  // why a later IPLS: on its own adds nobody.
  const std::vector<std::string> in = {"join", "< LIST:Host,Bob,", "< IPLS:1.1.1.1,2.2.2.2,",
                                       "mark"};
  // A client has no connection per player to go by, so names decide: the first entry of that name
  // other than its own. A SAIU: or CGIP: carrying Ana's own name leaves her entry alone, though
  // the CGIP: still opens its box. Only her own /changeip moves her address.
  RunCases({
      {"the welcome's two lists pair up names and addresses",
       in,
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
      {"an address list without names waiting adds nobody",
       With(in, {"< IPLS:3.3.3.3,"}),
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
      {"ENTR: enters the pair",
       With(in, {"< ENTR:Cid,3.3.3.3"}),
       {},
       {"line Cid entrou no chat!", "attention"},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2 Cid@3.3.3.3"},
      {"ENTR: without its comma is ignored",
       With(in, {"< ENTR:Cid"}),
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
      {"SAIU: takes the first of that name",
       With(in, {"< SAIU:Bob"}),
       {},
       {"line Bob saiu do chat!", "cue left"},
       "Ana@10.0.0.7 Host@1.1.1.1"},
      {"SAIU: with this player's own name or an unknown one takes nobody",
       With(in, {"< SAIU:Ana", "< SAIU:Zed"}),
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
      {"MONS: 0 is off, 1 and anything else on",
       With(in, {"< MONS:1", "< MONS:0", "< MONS:x", "< MONS:"}),
       {},
       {"monsters on", "monsters off", "monsters on", "monsters on"}},
      {"MAPA: of a map this player has is taken",
       With(in, {"< MAPA:E1L1.MAP"}),
       {},
       {"map E1L1.MAP"}},
      {"MAPA: of one this player lacks: a line here, and one to the host",
       With(in, {"< MAPA:ZZ.MAP"}),
       {"host TEXT:" + W("Ana: Não tem o mapa ZZ.MAP!")},
       {"line " + W("Você não tem o mapa ZZ.MAP!")}},
      {"a line naming this player asks for attention; this player's own lines do not",
       With(in, {"< TEXT:Bob: oi ana", "< TEXT:Ana: oi ana", "< TEXT:Bob: banana"}),
       {},
       {"line Bob: oi ana", "attention", "line Ana: oi ana", "line Bob: banana"}},
      {"CGIP: in a box, then the first other entry of that name",
       With(in, {"< CGIP:Bob,9.9.9.9", "< CGIP:Ana,9.9.9.9"}),
       {},
       {"box [Bob,9.9.9.9]", "box [Ana,9.9.9.9]"},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@9.9.9.9"},
      {"CGIP: while its box is open, the player leaves: no entry changes",
       With(in, {"box: < SAIU:Bob", "< CGIP:Bob,9.9.9.9"}),
       {},
       {"box [Bob,9.9.9.9]", "line Bob saiu do chat!", "cue left"},
       "Ana@10.0.0.7 Host@1.1.1.1"},
      {"the player's own line and /changeip to the host",
       With(in, {"say oi", "changeip 4.4.4.4"}),
       {"host TEXT:Ana: oi", "host CGIP:Ana,4.4.4.4"},
       {"line Ana: oi"},
       "Ana@4.4.4.4 Host@1.1.1.1 Bob@2.2.2.2"},
      {"leaving says QUIT: with this player's name", With(in, {"leave"}), {"host QUIT:Ana"}, {}},
      {"frames of the host's own side from the host are ignored",
       With(in, {"< NICK:Zed", "< QUIT:Bob", "< PING:SERVER"}),
       {},
       {},
       "Ana@10.0.0.7 Host@1.1.1.1 Bob@2.2.2.2"},
  });
}

TEST(SessionClient, Ping) {
  Bench b;
  // The clock is put 6 ms before the 32-bit counter wraps. The second ping is dropped because the
  // first is still waiting for its answer; otherwise it would overwrite the start time and the
  // figure would be wrong.
  b.Run({"join", "mark", "tick 4294967290", "ping", "ping"});
  EXPECT_EQ(b.link.sent, std::vector<std::string>{"host PING:SERVER"}) << "one at a time";
  EXPECT_TRUE(b.session.pingPending());
  // The tick wraps as a 32-bit counter does: 6 to wrap, 36 after.
  b.Run({"tick 36", "< PONG:SERVER", "ping"});
  // The answer does two things: the measured 42 goes back to the host as PONG:, and the wait ends,
  // so the third ping may go out.
  EXPECT_EQ(b.link.sent,
            (std::vector<std::string>{"host PING:SERVER", "host PONG:42", "host PING:SERVER"}));
  EXPECT_EQ(b.effects.log, std::vector<std::string>{"line A resposta do ping foi: 42ms"});
}

TEST(SessionClient, APingLostWithItsHostDoesNotHoldTheNextLobbysPing) {
  Bench b;
  // No PONG: can come from a host that is gone, so the disconnection has to clear the wait. If it
  // did not, the last ping would be taken for a second one and dropped in each lobby after this.
  b.Run({"join", "ping", "disconnect", "join", "mark", "ping"});
  EXPECT_EQ(b.link.sent, std::vector<std::string>{"host PING:SERVER"});
  EXPECT_TRUE(b.session.pingPending());
}

TEST(SessionClient, PingOnlyWhenConnected) {
  Bench b;
  b.Run({"ping", "leave", "say oi"});
  EXPECT_TRUE(b.link.sent.empty());
  EXPECT_FALSE(b.session.pingPending());
  // Speaking while idle still shows the line locally but sends nothing. The nickname is empty
  // here, so the line begins with the colon.
  EXPECT_EQ(b.effects.log, std::vector<std::string>{"line : oi"});
}

TEST(SessionClient, StartOfTheMatch) {
  // The map and the monsters arrive as frames before the mark. The launch has to remember them
  // from there, since INIT: carries neither.
  const std::vector<std::string> in = {
      "join", "< LIST:Host,Bob,", "< IPLS:1.1.1.1,2.2.2.2,", "< MAPA:E1L1.MAP", "< MONS:1", "mark"};
  // The addresses go to the launch in roster order, this player first. In the row where the host
  // goes during the pause, the box and the start panel appear before the launch, so the roster,
  // the map and the monsters must all survive the disconnection until the pause is over.
  RunCases({
      {"INIT: the banner, the four-second pause, then the launch at the roster's addresses",
       With(in, {"< INIT:JOGO"}),
       {},
       {"line  ***** O JOGO FOI INICIADO! ***** ", "launch screen", "game folder",
        "launch 10.0.0.7,1.1.1.1,2.2.2.2 map E1L1.MAP monsters"}},
      {"the host goes during the pause: the match still starts",
       With(in, {"pause: disconnect", "< INIT:JOGO"}),
       {},
       {"line  ***** O JOGO FOI INICIADO! ***** ", "box " + W("Você foi desconectado!"),
        "start panel", "launch screen", "game folder",
        "launch 10.0.0.7,1.1.1.1,2.2.2.2 map E1L1.MAP monsters"}},
      {"INIT: while not connected does nothing", {"< INIT:JOGO"}, {}, {}},
      {"INIT: while still joining does nothing", {"joining", "< INIT:JOGO"}, {}, {}},
  });
  // Run once more on its own because RunCases compares neither the pauses nor the phase.
  Bench b;
  b.Run(With(in, {"< INIT:JOGO"}));
  EXPECT_EQ(b.sleeps, std::vector<int>{4000});
  EXPECT_EQ(b.session.phase(), Phase::JoinedMatch);
}

// --- Phases ----------------------------------------------------------------------------------

TEST(SessionPhases, JoinFailAndHost) {
  const std::string boxText =
      "box " + W("Erro ao tentar conectar ao servidor. IP inválido ou servidor indisponível.");
  {
    Bench b;
    EXPECT_EQ(b.session.phase(), Phase::Idle);
    b.session.JoinStarted();
    EXPECT_EQ(b.session.phase(), Phase::Joining);
    EXPECT_TRUE(b.session.joining());
    // The phase decides what a failure means. While joining, it is the join that failed: the
    // player gets the box and the session is idle again. In the other phases tried below, it is
    // written to the log under a different heading and the phase stays.
    b.Run({"fail refused"});
    EXPECT_EQ(b.session.phase(), Phase::Idle);
    EXPECT_EQ(b.effects.log, std::vector<std::string>{boxText});
    EXPECT_EQ(b.failures, std::vector<std::string>{"entrar no lobby | refused"});
  }
  {
    SCOPED_TRACE("a failure while hosting, after a failed join, is only logged");
    Bench b;
    b.session.JoinStarted();
    // The failed join must leave nothing behind. If the session still took itself to be joining,
    // this later failure would open the connection box in front of a host whose lobby is working.
    b.Run({"fail refused", "host", "mark", "fail broken"});
    EXPECT_EQ(b.session.phase(), Phase::Hosting);
    EXPECT_TRUE(b.effects.log.empty());
    EXPECT_EQ(b.failures, std::vector<std::string>{W("erro não tratado") + " | broken"});
  }
  {
    SCOPED_TRACE("a failure while idle or joined is only logged");
    Bench b;
    b.Run({"fail a", "join", "mark", "fail b"});
    EXPECT_EQ(b.session.phase(), Phase::Joined);
    EXPECT_TRUE(b.effects.log.empty());
    EXPECT_EQ(b.failures, std::vector<std::string>{W("erro não tratado") + " | b"});
  }
  {
    SCOPED_TRACE("the host gone: the box, the start panel, idle");
    Bench b;
    b.Run({"join", "mark", "disconnect"});
    EXPECT_EQ(b.session.phase(), Phase::Idle);
    EXPECT_EQ(b.effects.log,
              (std::vector<std::string>{"box " + W("Você foi desconectado!"), "start panel"}));
    // Back in idle, each of these finds no host: the ping and the goodbye have nowhere to go, and
    // a late INIT: must not launch a game.
    b.Run({"mark", "ping", "leave", "< INIT:JOGO"});
    EXPECT_TRUE(b.link.sent.empty());
    EXPECT_TRUE(b.effects.log.empty());
  }
}

// --- The match and the way back --------------------------------------------------------------

// Three players' lobby whose clients both said TUNL:2, and an outsider on connection 4.
const std::vector<std::string> kTunnelLobby = {
    "host",        "connect 1 10.0.0.5", "1> NICK:Bob",        "1> TUNL:2",   "connect 2 10.0.0.6",
    "2> NICK:Cid", "2> TUNL:2",          "connect 4 10.0.0.9", "monsters on", "mark"};

TEST(SessionMatch, TablesOnlyWhenEveryPlayersOwnConnectionSaidSo) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    bool tunnelled;
    // Where Bob says he is: the table lists it, and beside it where the host sees him.
    const char* bob = "10.0.0.5";
  };
  // One rule lies behind all the rows: the tunnel is used when the host's own is on and every
  // other entry on the roster has an open connection of its own that said TUNL:2. A single
  // exception sends the whole match to the direct addresses, as there is no mixed launch.
  const std::vector<Row> rows = {
      {"every client said TUNL:2", kTunnelLobby, true},
      {"Bob gave himself another address", With(kTunnelLobby, {"1> CGIP:Bob,5.5.5.5", "mark"}),
       true, "5.5.5.5"},
      {"one said the first tunnel's TUNL:1",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "1> TUNL:2", "connect 2 10.0.0.6",
        "2> NICK:Cid", "2> TUNL:1", "monsters on", "mark"},
       false},
      {"one said nothing",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "1> TUNL:2", "connect 2 10.0.0.6",
        "2> NICK:Cid", "monsters on", "mark"},
       false},
      {"another connection said it for the silent one",
       {"host", "connect 1 10.0.0.5", "1> NICK:Bob", "1> TUNL:2", "connect 2 10.0.0.6",
        "2> NICK:Cid", "connect 3 10.0.0.6", "3> TUNL:2", "monsters on", "mark"},
       false},
      {"an entry of a second NICK: has no connection of its own",
       With(kTunnelLobby, {"1> NICK:Zed", "mark"}), false},
      {"a client's connection closed before the start", With(kTunnelLobby, {"close 2"}), false},
      {"the host's tunnel is off", With({"tunnel off"}, kTunnelLobby), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.Run(row.steps);
    b.Run({"start"});
    EXPECT_EQ(b.session.phase(), Phase::HostedMatch);
    // The tables come first, one to each client's own connection; then INIT: to everyone.
    // After INIT:, only the host's own tunnel speaks: its first packets, relayed from slot 0.
    const auto init = std::find(b.link.sent.begin(), b.link.sent.end(), "all INIT:JOGO");
    // Both of these checks stop the test, because what follows subtracts iterators and indexes the
    // list by slot. Without an INIT: or without both tables, it would read outside the list.
    ASSERT_NE(init, b.link.sent.end()) << ::testing::PrintToString(b.link.sent);
    ASSERT_EQ(init - b.link.sent.begin(), row.tunnelled ? 2 : 0)
        << ::testing::PrintToString(b.link.sent);
    // The number of these packets is left open; what is checked is that each goes to Bob or Cid
    // and comes from slot 0. They are recorded as ordinary text frames, unlike the packets relayed
    // for another player, which carry the "bytes" prefix.
    for (auto after = init + 1; after != b.link.sent.end(); ++after) {
      EXPECT_TRUE(after->starts_with("1 TDGR:0,") || after->starts_with("2 TDGR:0,")) << *after;
    }
    const std::string roster = b.view.roster;
    std::vector<std::string> addresses;
    for (const std::string& entry : Words(roster))
      addresses.push_back(entry.substr(entry.find('@') + 1));
    if (!row.tunnelled) {
      EXPECT_EQ(b.effects.log.back(), "launch " + Join(addresses) + " map (none) monsters");
      continue;
    }
    EXPECT_EQ(b.effects.log.back(),
              "launch 127.0.0.1,127.0.0.2,127.0.0.3 tunnelled map (none) monsters");
    const std::vector<tunnel::Member> members = {
        {"Host", kHostAddress}, {"Bob", row.bob}, {"Cid", "10.0.0.6"}};
    std::optional<tunnel::Table> first;
    // Slot and connection number coincide in this lobby: Bob is connection 1 and slot 1, Cid
    // connection 2 and slot 2. That is why one variable serves for the prefix, the place in the
    // list and the expected slot.
    for (std::size_t slot = 1; slot <= 2; ++slot) {
      const std::string prefix = std::to_string(slot) + " TUNL:";
      ASSERT_TRUE(b.link.sent[slot - 1].starts_with(prefix)) << b.link.sent[slot - 1];
      const auto table = tunnel::ParseTable(b.link.sent[slot - 1].substr(prefix.size()));
      ASSERT_TRUE(table);
      EXPECT_EQ(table->ownSlot, slot);
      EXPECT_EQ(table->members, members);
      EXPECT_EQ(table->seen, (std::vector<std::string>{"", "10.0.0.5", "10.0.0.6"}));
      EXPECT_EQ(table->token, 0x1111'2222'3333'4444ULL);
      EXPECT_EQ(table->keys[slot], SipKey{});
      // The first round has nothing to compare with and just keeps Bob's table. In the second
      // round the table is Cid's, so keys[1] is his key with Bob and must equal keys[2] in Bob's.
      if (first) {
        // Bob and Cid share their pair's key, and neither has the host's pair with the other.
        EXPECT_EQ(table->keys[1], first->keys[2]);
        EXPECT_NE(table->keys[0], first->keys[0]);
      }
      first = table;
    }
  }
}

// The players' relayed addresses on the relay server go through the host, each to the programs
// that said theirs (the others never hear of it), only from a player of the match, once, and only
// on the host's own server.
TEST(SessionMatch, TheHostPassesTheRelayedAddressesOnToThoseWhoSaidTheirs) {
  // Picks out these frames alone, because the host's tunnel may send packets of its own once the
  // match has started and their number is not fixed. The space in front matches the end of the "1
  // " prefix.
  const auto served = [](const Bench& b) {
    std::vector<std::string> frames;
    for (const std::string& f : b.link.sent) {
      if (f.find(" TSRV:") != std::string::npos) frames.push_back(f);
    }
    return frames;
  };
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> sent;
  };
  // The payload is the slot whose address it is, then the address. In the second row Bob's report
  // brings him slot 0; Cid's report then brings Cid slots 0 and 1 and makes the host send slot 2
  // to Bob. Whoever reports later catches up on those before, so the order of the reports does not
  // matter.
  const std::vector<Row> rows = {
      {"Bob's: he learns the host's, Cid (silent) nothing",
       {"1> TSRV:198.51.100.9:50001"},
       {"1 TSRV:0,198.51.100.9:50000"}},
      {"then Cid's: he learns the host's and Bob's, Bob learns his",
       {"1> TSRV:198.51.100.9:50001", "2> TSRV:198.51.100.9:50002"},
       {"1 TSRV:0,198.51.100.9:50000", "2 TSRV:0,198.51.100.9:50000", "2 TSRV:1,198.51.100.9:50001",
        "1 TSRV:2,198.51.100.9:50002"}},
      {"on another server's address: ignored",
       {"1> TSRV:203.0.113.5:50001", "2> TSRV:198.51.100.9:50002"},
       {"2 TSRV:0,198.51.100.9:50000"}},
      {"a second one from Bob: ignored",
       {"1> TSRV:198.51.100.9:50001", "1> TSRV:198.51.100.9:50009"},
       {"1 TSRV:0,198.51.100.9:50000"}},
      {"from an outsider, or broken: ignored",
       {"4> TSRV:198.51.100.9:50004", "1> TSRV:198.51.100.9", "1> TSRV:198.51.100.9:0x1",
        "1> TSRV:"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    // The relayed address is set before the lobby opens, so it is there when the match starts. The
    // steps of each row come after the start, because reports are taken from members of a running
    // match.
    b.Run(With({"game-relay 198.51.100.9:50000"}, kTunnelLobby));
    b.Run({"start", "mark"});
    b.Run(row.steps);
    EXPECT_EQ(served(b), row.sent);
  }
  SCOPED_TRACE("a host without an allocation passes nothing on");
  Bench b;
  b.Run(kTunnelLobby);
  b.Run({"start", "mark", "1> TSRV:198.51.100.9:50001"});
  EXPECT_TRUE(served(b).empty());
}

TEST(SessionClient, AJoinedPlayerSaysItsRelayedAddressOnceItHasTheTable) {
  Bench b;
  b.Run({"game-relay 198.51.100.9:50001", "join", "mark"});
  // The fields in order: the token, the receiver's own slot, the members, the addresses the host
  // sees, and one key per slot. Ana is slot 1, so the key in that place is left at its default and
  // the key for the host is in place 0.
  tunnel::Table table{0x5eed5eed5eed5eedULL,
                      1,
                      {{"Host", "192.168.0.10"}, {"Ana", "10.0.0.7"}},
                      {"", "10.0.0.7"},
                      {SipKey{1}, SipKey{}}};
  b.Run({"< TUNL:" + tunnel::TablePayload(table)});
  EXPECT_EQ(b.link.sent, (std::vector<std::string>{"host TSRV:198.51.100.9:50001"}));
  Bench without;
  without.Run({"join", "mark", "< TUNL:" + tunnel::TablePayload(table)});
  EXPECT_TRUE(without.link.sent.empty());
}

TEST(SessionMatch, TheHostsStartAndReturn) {
  RunCases({
      {"alone: the banner, INIT: to everyone, the launch at once",
       {"host", "mark", "start"},
       {"all INIT:JOGO"},
       {"line  ***** O JOGO FOI INICIADO! ***** ", "launch screen", "game folder",
        "launch 192.168.0.10 map (none)"}},
      {"the way back: the game closed, the cue, the lobby, the line to everyone",
       {"host", "start", "mark", "return"},
       {"all TEXT:Host voltou ao chat."},
       {"close game", "cue return", "lobby again", "line Host voltou ao chat."}},
      {"a joined player's way back goes to the host",
       {"join", "< INIT:JOGO", "mark", "return"},
       {"host TEXT:Ana voltou ao chat."},
       {"close game", "cue return", "lobby again", "line Ana voltou ao chat."}},
      {"a joined player cannot start the match", {"join", "mark", "start"}, {}, {}},
  });
  Bench b;
  // Returning goes back to the phase the match was started from, Hosting for the host and Joined
  // for a client, so the lobby goes on without a new connection.
  b.Run({"host", "start"});
  EXPECT_EQ(b.session.phase(), Phase::HostedMatch);
  b.Run({"return"});
  EXPECT_EQ(b.session.phase(), Phase::Hosting);
  Bench c;
  c.Run({"join", "< INIT:JOGO", "return"});
  EXPECT_EQ(c.session.phase(), Phase::Joined);
}

// The lobby's controls come back with monsters off, as the host of a new lobby has not chosen
// them: a match must not start with the last lobby's choice, which the new host's game lacks.
TEST(SessionMatch, ANewLobbyStartsWithoutTheLastLobbysMonsters) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    std::string launch;
  };
  // The setting comes from a host that has since gone. Each launch line must end without
  // "monsters", although nothing in the script turns them off.
  const std::vector<Row> rows = {
      {"hosting after a lobby with monsters",
       {"join", "< MONS:1", "disconnect", "host", "start"},
       "launch 192.168.0.10 map (none)"},
      {"joining another lobby after one with monsters",
       {"join", "< MONS:1", "disconnect", "join", "< INIT:JOGO"},
       "launch 10.0.0.7 map (none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.Run(row.steps);
    // Stops here on an empty log, because back() on an empty vector is undefined.
    ASSERT_FALSE(b.effects.log.empty());
    EXPECT_EQ(b.effects.log.back(), row.launch);
  }
}

TEST(SessionMatch, AJoinedPlayersTableGivesTheStandIns) {
  // The host's table for Ana at slot 1 of Host, Ana, Bob.
  tunnel::Table table;
  table.token = 0xABCDEF0123456789ULL;
  table.ownSlot = 1;
  table.members = {{"Host", "1.1.1.1"}, {"Ana", "10.0.0.99"}, {"Bob", "2.2.2.2"}};
  table.seen = {"", "7.7.7.7", "8.8.8.8"};
  table.keys = {SipKey{1}, SipKey{}, SipKey{2}};
  const std::string frame = "< TUNL:" + tunnel::TablePayload(table);
  const std::vector<std::string> in = {"join", "< LIST:Host,Bob,", "< IPLS:1.1.1.1,2.2.2.2,"};
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    std::string launch;
    std::vector<std::string> failures = {};
  };
  // Whenever the table cannot be used, the match starts all the same at the roster's real
  // addresses. A newcomer after the table would have no slot in it, so that row also leaves a line
  // in the log. A TUNL: that does not parse also cancels the good table before it.
  const std::vector<Row> rows = {
      {"a table and then INIT:", With(in, {frame, "mark", "< INIT:JOGO"}),
       "launch 127.0.0.1,127.0.0.2,127.0.0.3 tunnelled map (none)"},
      {"no table", With(in, {"mark", "< INIT:JOGO"}), "launch 10.0.0.7,1.1.1.1,2.2.2.2 map (none)"},
      {"a table that is not one replaces the good one",
       With(in, {frame, "< TUNL:2", "mark", "< INIT:JOGO"}),
       "launch 10.0.0.7,1.1.1.1,2.2.2.2 map (none)"},
      {"the roster changed since the table",
       With(in, {frame, "< ENTR:Cid,3.3.3.3", "mark", "< INIT:JOGO"}),
       "launch 10.0.0.7,1.1.1.1,2.2.2.2,3.3.3.3 map (none)",
       {W("túnel do jogo | a lista de jogadores mudou desde o início da partida")}},
      {"this player's tunnel is off",
       With({"tunnel off"}, With(in, {frame, "mark", "< INIT:JOGO"})),
       "launch 10.0.0.7,1.1.1.1,2.2.2.2 map (none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.Run(row.steps);
    ASSERT_FALSE(b.effects.log.empty());
    EXPECT_EQ(b.effects.log.back(), row.launch);
    // Compared only for a row that lists some; the other rows make no statement about the log.
    if (!row.failures.empty()) {
      EXPECT_EQ(b.failures, row.failures);
    }
  }
}

// --- The host's relay ------------------------------------------------------------------------

class Relay : public ::testing::Test {
 protected:
  // Runs on a new fixture for each test, so one test's traffic does not count in the next. The
  // mark after the start removes the tables, INIT: and the host tunnel's first packets from the
  // list.
  void SetUp() override {
    b.Run(kTunnelLobby);
    b.Run({"start", "mark"});
  }
  // A packet from `sender` as the relay reads it (its tag is for the two players to check).
  static std::string Packet(std::uint64_t token, std::uint8_t sender) {
    tunnel::Packet p;
    p.token = token;
    p.slot = sender;
    p.sequence = 7;
    // The length is given because the bytes are binary: three bytes outside printable text, a
    // space and four letters make 8. The space also ends the last hex escape.
    p.datagram = std::string("\x01\xFE\xFF game", 8);
    return tunnel::WrapPacket(p, SipKey{});
  }
  static std::string Datagram(std::size_t to, const std::string& packet) {
    return "TDGR:" + tunnel::RelayPayload(to, packet);
  }
  // What the host sends on: the packet as it came, behind the sender's slot.
  static std::string Passed(PeerId to, std::size_t from, const std::string& packet) {
    // Builds the payload for slot 0 to get the packet in its escaped form, then cuts off the two
    // characters "0," and puts the sender's slot in front instead. The cut works because slot 0
    // has one digit.
    const std::string payload = tunnel::RelayPayload(0, packet);
    return "bytes " + std::to_string(to) + " " +
           tunnel::RelayFrameBytes(from, std::string_view(payload).substr(2));
  }
  // Goes through Step, which cuts at the first space only, so the spaces and binary bytes inside a
  // packet arrive untouched.
  void From(PeerId peer, const std::string& frame) { b.Step(std::to_string(peer) + "> " + frame); }

  // Must equal the first number of Bench's nextRandom, which the host takes as the token when the
  // match starts.
  static constexpr std::uint64_t kToken = 0x1111'2222'3333'4444ULL;
  Bench b;
};

TEST_F(Relay, OnlyATableMembersOwnConnectionToAnotherMember) {
  const std::string bob = Packet(kToken, 1);
  struct Row {
    const char* name;
    PeerId peer;
    std::string frame;
    std::vector<std::string> sent;
  };
  // A packet passes when three things agree: the connection belongs to a member of the table, the
  // slot inside the packet is that member's, and the token is this match's. The target must then
  // be another member. The outsider sends Bob's genuine packet over an open connection and still
  // gets nowhere, because the connection decides who is speaking.
  const std::vector<Row> rows = {
      {"Bob to Cid", 1, Datagram(2, bob), {Passed(2, 1, bob)}},
      {"Cid to Bob", 2, Datagram(1, Packet(kToken, 2)), {Passed(1, 2, Packet(kToken, 2))}},
      {"Bob to himself", 1, Datagram(1, bob), {}},
      {"Bob to a slot past the table", 1, Datagram(3, bob), {}},
      {"Bob to the host: to the host's own tunnel, not to a connection", 1, Datagram(0, bob), {}},
      {"Bob's connection with Cid's slot inside", 1, Datagram(2, Packet(kToken, 2)), {}},
      {"Bob with another match's token", 1, Datagram(2, Packet(kToken + 1, 1)), {}},
      {"an outsider's connection, with Bob's packet", 4, Datagram(2, bob), {}},
      {"a connection that was never accepted", 9, Datagram(2, bob), {}},
      {"a packet too short to be one", 1, "TDGR:2,VHT2", {}},
      {"a bad escape", 1, "TDGR:2," + std::string("\xFE\x07", 2) + bob, {}},
      {"a table from a client is no relay", 1, "TUNL:2", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one running match, so what an earlier row passed on has to be cleared before
    // the next is judged.
    b.link.sent.clear();
    From(row.peer, row.frame);
    EXPECT_EQ(b.link.sent, row.sent);
  }
}

TEST_F(Relay, NothingBeforeTheMatchNorAfterTheReturn) {
  const std::string bob = Packet(kToken, 1);
  b.Run({"return", "mark"});
  From(1, Datagram(2, bob));
  EXPECT_TRUE(b.link.sent.empty());
  // This lobby has everything except the start, so it shows that being a willing member is not
  // enough. The session is called directly because From drives the fixture's own Bench.
  Bench before;
  before.Run(kTunnelLobby);
  before.session.FrameFromPeer(1, "10.0.0.5", Datagram(2, bob));
  EXPECT_TRUE(before.link.sent.empty());
}

TEST_F(Relay, ABurstIsCutAtTheGateAndOnlyForItsSender) {
  const std::string bob = Packet(kToken, 1);
  const std::string frame = Datagram(2, bob);
  // Real time is measured and not the Bench's tick, which stands still. Taken before the first
  // frame, it covers all the time in which the gate can refill.
  const auto began = std::chrono::steady_clock::now();
  constexpr int kSent = 3000;
  for (int i = 0; i < kSent; ++i) From(1, frame);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto passed = static_cast<double>(b.link.sent.size());
  // The burst and what the rate adds back while the loop ran.
  EXPECT_GE(passed, tunnel::RelayGate::kBurst);
  // The count depends on how long the loop took, so it is held between bounds. At least the burst
  // must pass; at most the burst, the refill for the measured time and one more for rounding. The
  // check after this one makes sure that something was really cut.
  EXPECT_LE(passed, tunnel::RelayGate::kBurst + tunnel::RelayGate::kRate * seconds + 1);
  EXPECT_LT(passed, kSent);
  b.link.sent.clear();
  // Sent right after Bob has used up his allowance. If the members shared one gate, this packet
  // would be cut along with his.
  From(2, Datagram(1, Packet(kToken, 2)));
  EXPECT_EQ(b.link.sent.size(), 1u) << "Cid's own gate is untouched";
}

}  // namespace
}  // namespace vh
