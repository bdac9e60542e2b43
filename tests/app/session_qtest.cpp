// Host and client windows meeting over real loopback sockets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

using Lines = std::vector<std::string>;

// In roster order, with the window's own player at index 0; Addresses() uses the same indexes, so
// the two lists can be read side by side.
Lines Names(const TForm1& w) {
  return w.session().roster().nicks();
}
Lines Addresses(const TForm1& w) {
  return w.session().roster().addresses();
}

// Opens real windows on one port that is new for each test. All of them live in this process and
// share the fixture's recorders, so a box shown by any window lands in the same dialogs.messages.
class Session : public ::testing::Test {
 protected:
  void SetUp() override { port = FreePort(); }

  std::unique_ptr<Window> Host(const std::string& nick = "Hana") {
    auto w = std::make_unique<Window>(nick, port);
    // This becomes the address at index 0 of the host's roster, which its IPLS: frame passes on to
    // the players who join.
    w->form1->HostIP->setText("192.0.2.1");
    w->form1->BOTHOSTClick();
    EXPECT_TRUE(w->form1->session().hosting());
    return w;
  }

  std::unique_ptr<Window> Join(const std::string& nick, const QString& local,
                               const QString& ownAddress) {
    auto w = std::make_unique<Window>(nick, port);
    w->form1->HostIP->setText(ownAddress);
    w->form1->ClientSocket1->setLocalAddress(QHostAddress(local));
    w->form1->IPtoJOIN->setText("127.0.0.1");
    w->form1->BOTJOINClick();
    // Two entries mean that the host's list has come, not that the host has handled this player's
    // NICK:, so a test that needs the host's roster must wait for that separately. The test is >=
    // because others may have joined before.
    EXPECT_TRUE(WaitFor([&] {
      return w->form1->session().connected() && w->form1->session().roster().size() >= 2;
    }));
    return w;
  }

  // Calls the key handler directly, without a key event, so neither focus nor a visible window is
  // needed.
  void Type(Window& w, const std::string& text) {
    w->Mensagem->setText(Q(text));
    w->MensagemKeyUp(TForm1::kReturnKey);
  }

  int port = 0;
  // Both are members rather than locals so that they outlive the windows, which use them until
  // they are destroyed.
  NoSleep sleeps;
  FakeDialogs dialogs;
};

TEST_F(Session, PlayersMeetChatAndAreKicked) {
  auto host = Host();
  EXPECT_EQ(sleeps.calls, std::vector<int>{1500});  // the greeting's pause
  EXPECT_TRUE(host->form1->Panel1->isHidden());
  EXPECT_FALSE(host->form1->Memo1->isHidden());

  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  // Bob joins only once the host lists Ana; otherwise their order in the rosters below would
  // depend on which NICK: was read first.
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  auto bob = Join("Bob", "127.0.0.3", "192.0.2.3");
  ASSERT_TRUE(WaitFor([&] {
    return host->form1->session().roster().size() == 3 &&
           ana->form1->session().roster().size() == 3 && bob->form1->session().roster().size() == 3;
  }));

  // In each client's roster the player itself comes first, then the host, then the others in the
  // order they joined. The host lists itself and then its clients in that order.
  EXPECT_EQ(Names(*host->form1), (Lines{"Hana", "Ana", "Bob"}));
  EXPECT_EQ(Addresses(*host->form1), (Lines{"192.0.2.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(Names(*ana->form1), (Lines{"Ana", "Hana", "Bob"}));
  EXPECT_EQ(Addresses(*ana->form1), (Lines{"192.0.2.2", "192.0.2.1", "127.0.0.3"}));
  EXPECT_EQ(Names(*bob->form1), (Lines{"Bob", "Hana", "Ana"}));
  EXPECT_EQ(Addresses(*bob->form1), (Lines{"192.0.2.3", "192.0.2.1", "127.0.0.2"}));
  EXPECT_EQ(bob->form1->Jogadores->count(), 3);
  EXPECT_EQ(bob->form1->IPS->count(), 3);
  EXPECT_FALSE(ana->form1->Monstros->isEnabled());
  EXPECT_FALSE(ana->form1->BotIniciar->isEnabled());
  EXPECT_TRUE(host->form1->Monstros->isEnabled());

  // A client's line goes to the host and the other client, never back to its sender.
  Type(*ana, "oi pessoal");
  ASSERT_TRUE(WaitFor([&] { return bob->log().contains("Ana: oi pessoal"); }));
  EXPECT_TRUE(host->log().contains("Ana: oi pessoal"));
  // The one copy is what her own window wrote; an echo from the host would make it two.
  EXPECT_EQ(ana->log().count("Ana: oi pessoal"), 1);
  EXPECT_TRUE(ana->form1->Mensagem->text().isEmpty());
  // The host's own line reaches every client.
  Type(*host, "bem-vindos");
  ASSERT_TRUE(WaitFor([&] {
    return ana->log().contains("Hana: bem-vindos") && bob->log().contains("Hana: bem-vindos");
  }));

  Type(*host, "/kick Bob");
  ASSERT_TRUE(WaitFor([&] { return !bob->form1->session().connected(); }));
  // The leading blank belongs to the text: a notice from the host names no speaker before it.
  EXPECT_TRUE(bob->log().contains(QString::fromUtf8(" Você foi expulso do chat!")));
  EXPECT_TRUE(dialogs.messages.contains(QString::fromUtf8("Você foi desconectado!")));
  EXPECT_FALSE(bob->form1->Panel1->isHidden());
  EXPECT_FALSE(bob->form1->BOTJOIN->isHidden());
  ASSERT_TRUE(WaitFor([&] { return ana->form1->session().roster().size() == 2; }));
  // The others read two lines about one kick: the notice, and then the ordinary leave line.
  EXPECT_TRUE(ana->log().contains(" Bob foi expulso do chat!"));
  EXPECT_TRUE(ana->log().contains("Bob saiu do chat!"));
  EXPECT_EQ(Names(*host->form1), (Lines{"Hana", "Ana"}));
  EXPECT_TRUE(host->log().contains("Bob saiu do chat!"));
  // The kicked player's roster stays as it was.
  EXPECT_EQ(bob->form1->session().roster().size(), 3u);
  // The connection is closed as well as the entry removed: only Ana's is left.
  EXPECT_EQ(host->form1->ServerSocket1->connections().size(), 1u);
}

TEST_F(Session, TheWelcomeByteForByteAndTheMapSentAgainOnAJoin) {
  auto host = Host();
  Peer first("127.0.0.2", port);
  ASSERT_TRUE(first.WaitFrames(2));
  // Both frames come before the peer has said its name, so it is not in the list itself. Each item
  // is followed by a comma, the last one too.
  EXPECT_EQ(first.frames(), (Lines{"LIST:Hana,", "IPLS:192.0.2.1,"}));
  first.Send("NICK:Ana");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));

  // The host's choice goes to everyone at once, and again to everyone on each join.
  host->form1->session().ChooseMap("E1L1.MAP");
  ASSERT_TRUE(first.WaitFrames(3));
  EXPECT_EQ(first.frames().back(), "MAPA:E1L1.MAP");
  Peer second("127.0.0.3", port);
  // The welcome here has a third frame because a map is chosen; with none, as for the first peer,
  // it stops at two.
  ASSERT_TRUE(second.WaitFrames(3));
  EXPECT_EQ(second.frames(),
            (Lines{"LIST:Hana,Ana,", "IPLS:192.0.2.1,127.0.0.2,", "MAPA:E1L1.MAP"}));
  // The first peer's count runs: LIST:, IPLS:, MAPA: on the choice, and a fourth frame, MAPA:
  // again, when the second peer connects. The repeat comes with the connection, before any NICK:,
  // and the ENTR: is the fifth.
  ASSERT_TRUE(first.WaitFrames(4));
  EXPECT_EQ(first.frames().back(), "MAPA:E1L1.MAP");

  second.Send("NICK:Bob");
  ASSERT_TRUE(first.WaitFrames(5));
  EXPECT_EQ(first.frames().back(), "ENTR:Bob,127.0.0.3");
  Pump(50);
  EXPECT_EQ(second.frames().size(), 3u);  // no ENTR: for itself

  // The text after PING: plays no part in the answer.
  second.Send("PING:whatever");
  ASSERT_TRUE(second.WaitFrames(4));
  EXPECT_EQ(second.frames().back(), "PONG:SERVER");
  second.Send("PONG:17");
  // The host names the sender by its address, which is all it knows of a peer that could report
  // before naming itself.
  ASSERT_TRUE(WaitFor([&] { return host->log().contains("Ping (127.0.0.3): 17"); }));
}

TEST_F(Session, PingRoundTripIsMeasuredAndReported) {
  auto host = Host();
  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  // 296 ticks below the wrap at 4294967296. Adding 342 leaves the counter at 46, and 46 -
  // 4294967000 in unsigned 32-bit arithmetic is 342 again; a wider or signed subtraction would
  // give a negative figure.
  std::uint32_t now = 4294967000u;  // the figure survives a wrap of the tick counter
  const TickHook previous = SetTickHook([&] { return now; });
  Type(*ana, "/ping");
  EXPECT_TRUE(ana->form1->session().pingPending());
  // Moved before the test waits for anything, so the answer is timed against the new value.
  now += 342;
  Type(*ana, "/ping");  // pending: no second frame
  ASSERT_TRUE(WaitFor([&] { return ana->log().contains("A resposta do ping foi: 342ms"); }));
  ASSERT_TRUE(WaitFor([&] { return host->log().contains("Ping (127.0.0.2): 342"); }));
  // Time for a second answer to arrive, if a second PING: had gone out; the count of one below
  // depends on it.
  Pump(50);
  EXPECT_EQ(ana->log().filter("A resposta do ping").size(), 1);
  EXPECT_FALSE(ana->form1->session().pingPending());
  // The host's own /ping does nothing.
  Type(*host, "/ping");
  EXPECT_FALSE(host->form1->session().pingPending());
  // The hook refers to the local variable now, so it must not stay set once the test returns.
  SetTickHook(previous);
}

TEST_F(Session, ChangeIpOnHostAndClient) {
  auto host = Host();
  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  auto bob = Join("Bob", "127.0.0.3", "192.0.2.3");
  ASSERT_TRUE(WaitFor([&] { return ana->form1->session().roster().size() == 3; }));

  Type(*host, "/changeip 10.1.1.1");
  EXPECT_EQ(host->form1->session().roster().at(0).address, "10.1.1.1");
  ASSERT_TRUE(WaitFor([&] {
    return ana->form1->session().roster().at(1).address == "10.1.1.1" &&
           bob->form1->session().roster().at(1).address == "10.1.1.1";
  }));
  // One box at Ana and one at Bob. The host opens none for its own change.
  EXPECT_EQ(dialogs.messages.count("[Hana,10.1.1.1]"), 2);

  Type(*ana, "/changeip 10.2.2.2");
  EXPECT_EQ(ana->form1->session().roster().at(0).address, "10.2.2.2");
  // Ana stands at index 2 in Bob's roster, after himself and the host, but at index 1 in the
  // host's.
  ASSERT_TRUE(WaitFor([&] { return bob->form1->session().roster().at(2).address == "10.2.2.2"; }));
  EXPECT_EQ(host->form1->session().roster().at(1).address, "10.2.2.2");
  // Again two: the host's and Bob's. The player who typed the command gets no box.
  EXPECT_EQ(dialogs.messages.count("[Ana,10.2.2.2]"), 2);

  Type(*ana, "/changeip um.dois.tres.quatro");
  EXPECT_TRUE(ana->log().contains(QString::fromUtf8("IP inválido.")));
  // A refused address changes nothing: the entry keeps the last good one.
  EXPECT_EQ(ana->form1->session().roster().at(0).address, "10.2.2.2");
}

TEST_F(Session, QuitAndChangeIpAreHonouredOnlyForTheAnnouncedNickname) {
  auto host = Host();
  Peer p("127.0.0.2", port);
  ASSERT_TRUE(p.WaitFrames(2));
  // At this point the connection has no announced nickname, so there is nothing the frame could
  // match; it must not take effect later, when Ana does enter.
  p.Send("QUIT:Ana");  // before its NICK:
  p.Send("NICK:Ana");
  p.Send("NICK:Outro");  // a second entry; the announced nickname stays Ana
  p.Send("QUIT:Outro");
  p.Send("CGIP:Outro,9.9.9.9");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 3; }));
  // Three entries are reached with NICK:Outro, while the two frames after it may still be unread.
  // Without this pause the checks could pass before those frames were handled.
  Pump(100);
  EXPECT_EQ(Names(*host->form1), (Lines{"Hana", "Ana", "Outro"}));
  // A CGIP: that is not honoured opens no box either.
  EXPECT_TRUE(dialogs.messages.isEmpty());

  p.Send("CGIP:Ana,9.9.9.9");
  ASSERT_TRUE(WaitFor([&] { return dialogs.messages.contains("[Ana,9.9.9.9]"); }));
  EXPECT_EQ(host->form1->session().roster().at(1).address, "9.9.9.9");
  p.Send("QUIT:Ana");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  // Only the entry of the announced nickname goes; Outro stays, although the same connection
  // brought it in.
  EXPECT_EQ(Names(*host->form1), (Lines{"Hana", "Outro"}));
}

TEST_F(Session, DropOutsAreSeenByTheHostAndTheOtherClients) {
  auto host = Host();
  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  // A reset and an orderly close without QUIT: reach the socket in different ways, yet must give
  // the same lines and the same rosters.
  for (bool abortive : {true, false}) {
    SCOPED_TRACE(abortive ? "aborted" : "closed without QUIT:");
    Peer gone("127.0.0.3", port);
    ASSERT_TRUE(gone.WaitFrames(2));
    gone.Send("NICK:Zed");
    ASSERT_TRUE(WaitFor([&] { return ana->form1->session().roster().size() == 3; }));
    if (abortive) {
      gone.Abort();
    } else {
      gone.Close();
    }
    ASSERT_TRUE(WaitFor([&] { return ana->form1->session().roster().size() == 2; }));
    EXPECT_EQ(host->form1->session().roster().size(), 2u);
    EXPECT_TRUE(host->log().contains("Zed caiu. (timeout)"));
    // The same words with a blank in front: the clients get them as a notice without a speaker,
    // while the host writes its own line without the blank.
    EXPECT_TRUE(ana->log().contains(" Zed caiu. (timeout)"));
    EXPECT_TRUE(ana->log().contains("Zed saiu do chat!"));
    // Otherwise the lines of the first round would satisfy the checks of the second.
    ana->form1->Memo1->clear();
    host->form1->Memo1->clear();
  }
  // A peer that said QUIT: and then closed leaves once, and takes nobody else along.
  Peer polite("127.0.0.2", port);  // shares Ana's address
  ASSERT_TRUE(polite.WaitFrames(2));
  polite.Send("NICK:Pol");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 3; }));
  polite.Send("QUIT:Pol");
  polite.Close();
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  // The roster is already down to two after the QUIT:. The close that follows needs time to be
  // noticed, so that a second removal would show as a missing Ana.
  Pump(100);
  EXPECT_EQ(Names(*host->form1), (Lines{"Hana", "Ana"}));
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Session, AClientSeesTheHostGo) {
  auto host = Host();
  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  // Destroying the window takes its sockets with it, which is all the client gets to see.
  host.reset();
  ASSERT_TRUE(WaitFor([&] { return !ana->form1->session().connected(); }));
  EXPECT_TRUE(dialogs.messages.contains(QString::fromUtf8("Você foi desconectado!")));
  EXPECT_FALSE(ana->form1->Panel1->isHidden());
  EXPECT_EQ(ana->form1->session().roster().size(), 2u);  // kept until the next lobby
}

TEST_F(Session, AFailedJoinSaysSoAndGoesBackToTheStartPanel) {
  Window ana("Ana", port);  // nobody listens there
  ana->IPtoJOIN->setText("127.0.0.1");
  ana->BOTJOINClick();
  // The refusal is only reported once the event loop runs, so right after the click the attempt is
  // still open.
  EXPECT_TRUE(ana->session().joining());
  const QString failure = QString::fromUtf8(
      "Erro ao tentar conectar ao servidor. IP inválido ou servidor indisponível.");
  ASSERT_TRUE(WaitFor([&] { return dialogs.messages.contains(failure); }));
  // The attempt is over: back at the start panel, where a later failure is no join's.
  EXPECT_EQ(ana->session().phase(), Phase::Idle);
  EXPECT_FALSE(ana->session().connected());
  EXPECT_FALSE(ana->Panel1->isHidden());

  // A name instead of a numeric address is turned down before any connection is tried: the box is
  // there as soon as the click returns, and no wait is needed.
  ana->IPtoJOIN->setText("localhost");
  ana->BOTJOINClick();
  EXPECT_EQ(dialogs.messages.back(), QString::fromUtf8("IP inválido."));
}

TEST_F(Session, AGuestNicknameWhenNoneIsSet) {
  auto host = Host();
  auto guest = Join("", "127.0.0.2", "192.0.2.2");
  const std::string nick = guest->form1->Nick();
  ASSERT_EQ(nick.rfind("Guest", 0), 0u);
  // "Guest" has five letters, so the number starts at index 5; stoi throws if none follows.
  const int number = std::stoi(nick.substr(5));
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 998);
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  EXPECT_EQ(host->form1->session().roster().at(1).nick, nick);
  // Looked up anywhere in the list, because sleeps also records the other pauses, such as the
  // host's greeting.
  EXPECT_NE(std::find(sleeps.calls.begin(), sleeps.calls.end(), 100), sleeps.calls.end());
}

TEST_F(Session, AClientFollowsOptionsAndReportsAMissingMap) {
  // A bare server in place of a host window lets the test choose the exact bytes sent and see the
  // exact bytes that come back. It sends no welcome, so the client's roster stays without a host.
  QTcpServer fakeHost;
  ASSERT_TRUE(fakeHost.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  Window ana("Ana", port);
  ana->Mapas->addItems({"(none)", "E1L1.MAP"});
  ana->IPtoJOIN->setText("127.0.0.1");
  ana->BOTJOINClick();
  ASSERT_TRUE(fakeHost.waitForNewConnection(3000));
  QTcpSocket* link = fakeHost.nextPendingConnection();
  ASSERT_TRUE(WaitFor([&] { return ana->session().connected(); }));
  // Three frames in one write, handled in order: once the line about the last one is in the log,
  // the first two have taken effect. The two map names differ only in case, and only the exact one
  // counts as present. In such literals \xFF takes in any hex digit after it, so a frame starting
  // with A to F needs a split string.
  link->write(
      QByteArray::fromStdString(std::string("MONS:1\xFFMAPA:E1L1.MAP\xFFMAPA:e1l1.map\xFF")));
  ASSERT_TRUE(WaitFor(
      [&] { return ana.log().contains(QString::fromUtf8("Você não tem o mapa e1l1.map!")); }));
  EXPECT_TRUE(ana->Monstros->isChecked());
  // The map the player lacks does not replace the one already shown.
  EXPECT_EQ(ana->Mapa->text(), "E1L1.MAP");
  QByteArray got;
  // TCP may deliver the frames in pieces, so they are gathered until the end of the last one is
  // there.
  ASSERT_TRUE(WaitFor([&] {
    got += link->readAll();
    return got.contains("map!");
  }));
  // TUNL:2 says that this program can carry the game's traffic, MAPI:1 that it compares maps; a
  // host without them ignores them, as every frame whose tag it does not know, and is sent
  // nothing else new.
  EXPECT_EQ(got, QByteArray("NICK:Ana\xFFTUNL:2\xFFMAPI:1\xFF") +
                     "TEXT:Ana: " + Q(W("Não tem o mapa")).toLatin1() + " e1l1.map!\xFF");
  link->write("MONS:0\xFF");
  ASSERT_TRUE(WaitFor([&] { return !ana->Monstros->isChecked(); }));
}

// Two players behind one home router reach the host from one address: each must still learn of
// the other, hear the other's lines and see the other drop out.
TEST_F(Session, TwoPlayersBehindOneAddressHearEachOther) {
  auto host = Host();
  Peer ana("127.0.0.5", port);
  ASSERT_TRUE(ana.WaitFrames(2));
  ana.Send("NICK:Ana");
  Peer bia("127.0.0.5", port);
  ASSERT_TRUE(bia.WaitFrames(2));
  bia.Send("NICK:Bia");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 3; }));
  // Polls a fresh copy of the frames each time, since the wanted one may arrive among others and
  // at any moment.
  const auto has = [](Peer& p, const std::string& frame) {
    return WaitFor([&] {
      const auto frames = p.frames();
      return std::find(frames.begin(), frames.end(), frame) != frames.end();
    });
  };
  EXPECT_TRUE(has(ana, "ENTR:Bia,127.0.0.5"));
  bia.Send("TEXT:Bia: oi Ana");
  EXPECT_TRUE(has(ana, "TEXT:Bia: oi Ana"));
  ana.Send("TEXT:Ana: oi Bia");
  EXPECT_TRUE(has(bia, "TEXT:Ana: oi Bia"));
  ana.Abort();
  EXPECT_TRUE(has(bia, "SAIU:Ana"));
  // Nobody hears their own line back.
  const auto frames = bia.frames();
  // Checked after SAIU:Ana has come. Frames on one connection keep their order, so an echo of the
  // earlier line would be here by now.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "TEXT:Bia: oi Ana"), 0);
}

TEST_F(Session, BoxesFromTheNetworkComeOneAfterAnotherNeverNested) {
  auto host = Host();
  Peer p("127.0.0.2", port);
  ASSERT_TRUE(p.WaitFrames(2));
  p.Send("NICK:Ana");
  // Each box runs an event loop while open, as a real one does.
  dialogs.whileOpen = [](const QString&) { Pump(1); };
  std::string burst;
  // The last number runs from 0 to 249 and starts over, which keeps each address valid.
  for (int i = 0; i < 2000; ++i) burst += "CGIP:Ana,10.0.0." + std::to_string(i % 250) + '\xFF';
  p.SendRaw(burst);
  p.Send("TEXT:Ana: depois");
  // The chat line was sent last, so its appearance means every box before it is done. The limit is
  // long because each of the 2000 boxes runs the event loop.
  ASSERT_TRUE(WaitFor([&] { return host->log().contains("Ana: depois"); }, 60000));
  EXPECT_EQ(dialogs.messages.size(), 2000);
  EXPECT_EQ(dialogs.maxDepth, 1);
  EXPECT_EQ(dialogs.messages.back(), "[Ana,10.0.0." + QString::number(1999 % 250) + "]");
}

TEST_F(Session, AClientThatVanishesWhileItsBoxIsOpen) {
  auto host = Host();
  auto ana = Join("Ana", "127.0.0.2", "192.0.2.2");
  Peer p("127.0.0.3", port);
  ASSERT_TRUE(p.WaitFrames(2));
  p.Send("NICK:Zed");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 3; }));
  // The peer resets its connection while the host is still inside the handler of that peer's own
  // frame, so whatever the handler uses after the box must survive the loss of the socket.
  dialogs.whileOpen = [&](const QString&) {
    p.Abort();
    Pump(200);  // the connection goes while the box is open
  };
  p.Send("CGIP:Zed,10.9.9.9");
  ASSERT_TRUE(WaitFor([&] { return dialogs.messages.count("[Zed,10.9.9.9]") == 2; }));
  // The hook refers to p, which is destroyed before the fixture's dialogs, and no later box should
  // touch it.
  dialogs.whileOpen = nullptr;
  // The host went on after the box as if nothing happened: the address was forwarded (Ana's box
  // above). Then Zed dropped out: the connection's own player, whatever address it has by now.
  ASSERT_TRUE(WaitFor([&] {
    return host->form1->session().roster().size() == 2 &&
           ana->form1->session().roster().size() == 2;
  }));
  EXPECT_TRUE(host->log().contains("Zed caiu. (timeout)"));
  EXPECT_TRUE(ana->log().contains("Zed saiu do chat!"));
  EXPECT_EQ(Addresses(*host->form1), (Lines{"192.0.2.1", "127.0.0.2"}));
  EXPECT_TRUE(host->form1->ServerSocket1->connections().size() == 1);
  // A line from the remaining player shows that the host still reads and handles frames after
  // losing a connection inside a box.
  Type(*ana, "ainda aqui");
  ASSERT_TRUE(WaitFor([&] { return host->log().contains("Ana: ainda aqui"); }));
}

}  // namespace
}  // namespace vh::test
