// The lobby's sockets over real loopback connections. Every test client has a source address of
// its own (127.0.0.2, 127.0.0.3, ...), since the host tells its players apart by address.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QLineEdit>

#include "app/form1.h"
#include "lobby/eventqueue.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh {
namespace {

using test::Peer;
using test::WaitFor;

// A listening socket that cuts what every connection sends into frames, as the host does.
struct Host {
  explicit Host(int port) {
    server.setPort(port);
    server.onClientRead = [this](Connection* c) {
      c->splitter().SplitFrames(c->ReceiveText(),
                                [this, c](std::string_view f) { frames[c].emplace_back(f); });
    };
  }
  bool WaitConnections(std::size_t n) { return test::WaitWelcomed(server, n); }
  EventQueue queue;
  ServerSocket server{queue};
  std::map<Connection*, std::vector<std::string>> frames;
};

// A client socket that cuts what the host sends into frames.
struct Client {
  Client(int port, const QString& local) {
    socket.setAddress("127.0.0.1");
    socket.setPort(port);
    socket.setLocalAddress(QHostAddress(local));
    socket.onConnect = [this] { connected = true; };
    socket.onRead = [this] {
      socket.splitter().SplitFrames(socket.ReceiveText(),
                                    [this](std::string_view f) { frames.emplace_back(f); });
    };
  }
  EventQueue queue;
  ClientSocket socket{queue};
  bool connected = false;
  std::vector<std::string> frames;
};

// Whether the system sends small writes on `fd` at once (TCP_NODELAY), as it reports it; nothing
// when it cannot say.
std::optional<bool> NoDelay(qintptr fd) {
  // Windows may write a single byte of it.
  int on = 0;
#ifdef _WIN32
  int size = sizeof on;
  if (getsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on),
                 &size) != 0) {
    return std::nullopt;
  }
#else
  socklen_t size = sizeof on;
  if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) {
    return std::nullopt;
  }
#endif
  return on != 0;
}

bool Contains(const std::vector<std::string>& frames, const std::string& frame) {
  return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

TEST(TransportTest, BroadcastSkipsEveryConnectionAtTheExceptedAddressOrOnlyTheSenders) {
  Host host(test::FreePort());
  ASSERT_FALSE(host.server.Activate({}));
  const int port = host.server.port();
  // Two players behind one address (127.0.0.4), as two instances on one machine would be.
  std::vector<std::unique_ptr<Peer>> peers;
  for (const char* local : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
    peers.push_back(std::make_unique<Peer>(QString::fromLatin1(local), port));
    ASSERT_TRUE(peers.back()->connected()) << local;
    ASSERT_TRUE(host.WaitConnections(peers.size()));
  }
  // Remote addresses are plain dotted IPv4, never the "::ffff:" form, in the order of acceptance.
  std::vector<std::string> addresses;
  for (Connection* c : host.server.connections()) addresses.push_back(c->address());
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.4"}));

  struct Case {
    std::string except;
    std::vector<bool> reached;  // per peer
  };
  const Case cases[] = {
      {"", {true, true, true, true}},
      {"127.0.0.2", {false, true, true, true}},
      {"127.0.0.4", {true, true, false, false}},
      {"127.0.0.9", {true, true, true, true}},
      {"127.0.0.", {true, true, true, true}},    // a prefix is not the address
      {"127.0.0.20", {true, true, true, true}},  // nor is a longer one
  };
  std::vector<std::vector<std::string>> expected(peers.size());
  int n = 0;
  for (const Case& c : cases) {
    const std::string frame = "TEXT:case " + std::to_string(n);
    const std::string marker = "MONS:" + std::to_string(n++);
    host.server.Broadcast(frame, c.except);
    // Whatever a peer got of `frame` has arrived once the marker that follows it has.
    host.server.Broadcast(marker, "");
    for (std::size_t i = 0; i < peers.size(); ++i) {
      SCOPED_TRACE("except \"" + c.except + "\", peer " + std::to_string(i));
      ASSERT_TRUE(WaitFor([&] { return Contains(peers[i]->frames(), marker); }));
      EXPECT_EQ(Contains(peers[i]->frames(), frame), c.reached[i]);
      if (c.reached[i]) expected[i].push_back(frame);
      expected[i].push_back(marker);
    }
  }
  // What one player said goes to everyone else, the other player behind its address included.
  const Connection* sender = host.server.connections()[2];
  host.server.BroadcastFrom("TEXT:from the third", sender);
  host.server.Broadcast("MONS:end", "");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(WaitFor([&] { return Contains(peers[i]->frames(), "MONS:end"); }));
    if (i != 2) expected[i].push_back("TEXT:from the third");
    expected[i].push_back("MONS:end");
  }
  // Each frame arrived once, whole, in order.
  for (std::size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(peers[i]->frames(), expected[i]);

  // A connection that this side has closed gets nothing more, even from an empty exclusion.
  Connection* closed = host.server.connections()[1];
  closed->Close();
  host.server.Broadcast("TEXT:after close", "");
  host.server.Broadcast("TEXT:after close, excluding", "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return Contains(peers[3]->frames(), "TEXT:after close, excluding"); }));
  ASSERT_TRUE(
      WaitFor([&] { return peers[1]->socket().state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_FALSE(Contains(peers[1]->frames(), "TEXT:after close"));
  EXPECT_FALSE(Contains(peers[1]->frames(), "TEXT:after close, excluding"));
  EXPECT_TRUE(Contains(peers[0]->frames(), "TEXT:after close"));
}

TEST(TransportTest, NeitherHostingNorConnectedSendsNothing) {
  EventQueue queue;
  ServerSocket idle(queue);
  idle.Broadcast("TEXT:nobody", "");
  EXPECT_TRUE(idle.connections().empty());
  EXPECT_FALSE(idle.isActive());

  // The window's own operations, before any HOST or JOIN.
  test::FakeDialogs dialogs;
  test::Window window("Zeca", test::FreePort());
  window->Mensagem->setText("nobody");
  window->Button1Click();
  window->session().Ping();
  EXPECT_FALSE(window->ServerSocket1->isActive());
  EXPECT_FALSE(window->ClientSocket1->isConnected());
}

TEST(TransportTest, ClientSendsNothingUntilItIsConnected) {
  Host host(test::FreePort());
  ASSERT_FALSE(host.server.Activate({}));
  Client client(host.server.port(), QStringLiteral("127.0.0.3"));
  client.socket.SendText("TEXT:inactive\xFF");
  ASSERT_FALSE(client.socket.Activate());
  // The attempt is under way; it completes only in the event loop.
  EXPECT_FALSE(client.socket.isConnected());
  client.socket.SendText("TEXT:connecting\xFF");
  ASSERT_TRUE(WaitFor([&] { return client.connected; }));
  client.socket.SendText("TEXT:connected\xFF");
  ASSERT_TRUE(host.WaitConnections(1));
  Connection* c = host.server.connections()[0];
  EXPECT_EQ(c->address(), "127.0.0.3");
  ASSERT_TRUE(WaitFor([&] { return !host.frames[c].empty(); }));
  EXPECT_EQ(host.frames[c], std::vector<std::string>{"TEXT:connected"});

  // Gone again once the host has closed the connection.
  bool disconnected = false;
  client.socket.onDisconnect = [&] { disconnected = true; };
  c->Close();
  ASSERT_TRUE(WaitFor([&] { return disconnected; }));
  EXPECT_FALSE(client.socket.isConnected());
  client.socket.SendText("TEXT:after\xFF");  // must not fail
}

// A lobby frame is small and the next often follows at once (a joined player's game packets go to
// each other player through the host 30 times a second). With Nagle's algorithm on, the system
// holds each behind the peer's acknowledgement of the last, which a delayed ACK makes up to 40 ms.
TEST(TransportTest, BothEndsOfAConnectionSendSmallWritesAtOnce) {
  Host host(test::FreePort());
  ASSERT_FALSE(host.server.Activate({}));
  // A second player from the same address as the first, as on one machine.
  Client first(host.server.port(), QStringLiteral("127.0.0.2"));
  Client second(host.server.port(), QStringLiteral("127.0.0.2"));
  for (Client* client : {&first, &second}) {
    ASSERT_FALSE(client->socket.Activate());
    ASSERT_TRUE(WaitFor([&] { return client->connected; }));
  }
  ASSERT_TRUE(host.WaitConnections(2));
  struct Case {
    const char* socket;
    qintptr fd;
  };
  const Case cases[] = {
      {"the first player's", first.socket.socketDescriptor()},
      {"the second player's", second.socket.socketDescriptor()},
      {"the host's end of the first", host.server.connections()[0]->socketDescriptor()},
      {"the host's end of the second", host.server.connections()[1]->socketDescriptor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    ASSERT_NE(c.fd, -1);
    EXPECT_EQ(NoDelay(c.fd), std::optional<bool>(true));
  }

  // A player who joins again gets a new socket, set the same.
  first.connected = false;
  ASSERT_FALSE(first.socket.Activate());
  ASSERT_TRUE(WaitFor([&] { return first.connected; }));
  ASSERT_NE(first.socket.socketDescriptor(), -1);
  EXPECT_EQ(NoDelay(first.socket.socketDescriptor()), std::optional<bool>(true));
}

// Every position at which TCP may cut a frame, including right before its terminator.
TEST(TransportTest, FrameSplitOverTwoWritesArrivesWholeAtTheHost) {
  Host host(test::FreePort());
  ASSERT_FALSE(host.server.Activate({}));
  Peer peer(QStringLiteral("127.0.0.2"), host.server.port());
  ASSERT_TRUE(host.WaitConnections(1));
  Connection* c = host.server.connections()[0];
  const std::string frame = "TEXT:Zeca: ol\xE1, tudo bem?";  // Windows-1252
  const std::string bytes = frame + '\xFF';
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::size_t before = host.frames[c].size();
    peer.SendRaw(bytes.substr(0, cut));
    // The first part has been read on its own before the rest is written.
    ASSERT_TRUE(WaitFor([&] { return c->splitter().pendingBytes() == cut; }));
    peer.SendRaw(bytes.substr(cut) + "NICK:x\xFF");
    ASSERT_TRUE(WaitFor([&] { return host.frames[c].size() == before + 2; }));
    EXPECT_EQ(host.frames[c][before], frame);
    EXPECT_EQ(host.frames[c][before + 1], "NICK:x");
    EXPECT_EQ(c->splitter().pendingBytes(), 0u);
  }
}

TEST(TransportTest, FrameSplitOverTwoWritesArrivesWholeAtTheClient) {
  Host host(test::FreePort());
  ASSERT_FALSE(host.server.Activate({}));
  Client client(host.server.port(), QStringLiteral("127.0.0.5"));
  ASSERT_FALSE(client.socket.Activate());
  ASSERT_TRUE(host.WaitConnections(1));
  ASSERT_TRUE(WaitFor([&] { return client.connected; }));
  Connection* c = host.server.connections()[0];
  const std::string frame = "LIST:Zeca,Ratazana,";
  const std::string bytes = frame + '\xFF';
  for (std::size_t cut :
       {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{6}, bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::size_t before = client.frames.size();
    c->SendText(bytes.substr(0, cut));
    ASSERT_TRUE(WaitFor([&] { return client.socket.splitter().pendingBytes() == cut; }));
    c->SendText(bytes.substr(cut));
    ASSERT_TRUE(WaitFor([&] { return client.frames.size() == before + 1; }));
    EXPECT_EQ(client.frames.back(), frame);
  }
}

TEST(TransportTest, DottedIPv4Text) {
  struct Case {
    const char* address;
    const char* dotted;
  };
  for (const Case c :
       {Case{"127.0.0.2", "127.0.0.2"}, Case{"::ffff:127.0.0.2", "127.0.0.2"},
        Case{"::ffff:192.168.10.200", "192.168.10.200"}, Case{"255.255.255.255", "255.255.255.255"},
        Case{"0.0.0.0", "0.0.0.0"}, Case{"::1", ""}, Case{"fe80::1", ""}}) {
    EXPECT_EQ(DottedIPv4(QHostAddress(QString::fromLatin1(c.address))), c.dotted) << c.address;
  }
  EXPECT_EQ(DottedIPv4(QHostAddress()), "");
}

TEST(TransportTest, ListeningRunsOnceThePortIsBoundAndBeforeAnyConnectionIsAccepted) {
  Host host(test::FreePort());
  const int port = host.server.port();
  int listening = 0;
  int connects = 0;
  bool boundDuringListening = false;
  bool refusedDuringListening = false;
  host.server.onClientConnect = [&](Connection*) { ++connects; };
  const auto onListening = [&] {
    ++listening;
    // The port is taken: a socket that does not share addresses cannot have it.
    QTcpSocket other;
    boundDuringListening = !other.bind(QHostAddress::AnyIPv4, static_cast<quint16>(port),
                                       QAbstractSocket::DontShareAddress);
    // But nothing is accepted yet: the system refuses instead of queueing the connection.
    QTcpSocket early;
    early.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    early.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    refusedDuringListening =
        !early.waitForConnected(3000) && early.error() == QAbstractSocket::ConnectionRefusedError;
  };
  ASSERT_FALSE(host.server.Activate(onListening));
  EXPECT_EQ(listening, 1);
  EXPECT_TRUE(boundDuringListening);
  EXPECT_TRUE(refusedDuringListening);
  EXPECT_TRUE(host.server.isActive());
  EXPECT_EQ(connects, 0);

  // Listening from here on; activating again changes nothing.
  Peer peer(QStringLiteral("127.0.0.3"), port);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(WaitFor([&] { return connects == 1; }));
  EXPECT_FALSE(host.server.Activate(onListening));
  EXPECT_EQ(listening, 1);
}

TEST(TransportTest, PortThatCannotBeBoundFailsActivationWithoutListening) {
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 0));
  Host host(squatter.serverPort());
  int listening = 0;
  const std::optional<std::string> error = host.server.Activate([&] { ++listening; });
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(listening, 0);
  EXPECT_FALSE(host.server.isActive());
  host.server.Broadcast("TEXT:nobody", "");
  EXPECT_TRUE(host.server.connections().empty());
}

}  // namespace
}  // namespace vh
