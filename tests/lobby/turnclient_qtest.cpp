// The relay client against a relay server of the test's own on loopback, which answers as told:
// well, with garbage, with lies, in pieces, or not at all. coturn itself is met in
// tools/test-turn.sh (Linux only); these run under Wine too.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lobby/stun.h"
#include "lobby/turnclient.h"
#include "support/fixture.h"

namespace vh {
namespace {

using test::WaitFor;

constexpr char kUser[] = "vh";
constexpr char kPassword[] = "vhpass";
constexpr char kRealm[] = "test.realm";
const stun::Address kRelayed{0xC6336401, 50000};  // 198.51.100.1

// Both sides of the exchange rest on this one key: the relay signs its answers with it and checks
// the client's requests against it. The client is given only the user name and password and learns
// the realm from the 401, so Challenge must send the same kRealm that is used here.
std::string Key() {
  return stun::LongTermKey(kUser, kRealm, kPassword);
}

// Echoes the request's method and transaction id so that the client can match it. The realm and
// nonce are what the client needs to sign its second try.
std::string Challenge(const stun::Message& request, const std::string& nonce = "nonce-1") {
  return stun::Builder(request.method, stun::Class::kError, request.id)
      .AddErrorCode(401, "Unauthorized")
      .Add(stun::kRealm, kRealm)
      .Add(stun::kNonce, nonce)
      .Finish("", false);
}

// The relayed address goes in first, and one case below counts on that when it breaks byte 22. The
// id comes from the request passed in and the signature is made last, so a caller can alter the
// request's id and still get a rightly signed answer.
std::string Allocated(const stun::Message& request, std::uint32_t lifetime = 600) {
  return stun::Builder(stun::kAllocate, stun::Class::kSuccess, request.id)
      .AddXorAddress(stun::kXorRelayedAddress, kRelayed)
      .AddXorAddress(stun::kXorMappedAddress, {0x7F000001, 40000})
      .AddUint32(stun::kLifetime, lifetime)
      .Finish(Key(), false);
}

// A signed success with no attributes of its own. That is enough for CreatePermission and
// ConnectionBind, but as the answer to an Allocate it lacks the relayed address, which one case
// uses.
std::string Success(const stun::Message& request) {
  return stun::Builder(request.method, stun::Class::kSuccess, request.id).Finish(Key(), false);
}

// A relay server on 127.0.0.1 that reads whole messages from every connection and writes what
// `answer` gives for each (nothing: no answer). Unsigned requests get the 401 challenge first
// unless `answerUnsigned` is set.
struct FakeRelay {
  struct Received {
    // The index into `sockets` and `buffers`, in the order of acceptance: 0 is the client's first
    // connection, and a peer's binding comes on a later one.
    int connection;
    stun::Message message;
    bool signedRight;  // USERNAME and a MESSAGE-INTEGRITY right under the long-term key
  };
  using Answer = std::function<std::string(const stun::Message&, int connection)>;

  // Listens on a port the system picks, so tests never collide on a fixed one. The handlers
  // capture `this`, so a FakeRelay has to stay where it was built.
  explicit FakeRelay(Answer answer) : answer(std::move(answer)) {
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Taken before the push, so it is the new socket's own place. The handler keeps this index
        // and not a reference to the buffer, because a later connection may make the vectors grow
        // and move their elements.
        const int index = static_cast<int>(sockets.size());
        sockets.push_back(socket);
        buffers.emplace_back();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, index] {
          // TCP keeps no message bounds: one read may hold part of a message or several. Bytes
          // gather here, and the loop below takes whole messages off the front until the rest is
          // incomplete.
          buffers[index] += socket->readAll().toStdString();
          for (;;) {
            const stun::Frame frame = stun::NextFrame(buffers[index]);
            if (frame.kind != stun::Frame::kComplete) return;
            const std::string raw = buffers[index].substr(0, frame.size);
            buffers[index].erase(0, frame.size);
            const std::optional<stun::Message> message = stun::Parse(raw, nullptr);
            if (!message) return;
            // The user name is compared first, and the integrity check runs only if it matches.
            // The check needs the raw bytes as they came, which is why `raw` is copied out before
            // the buffer is cut.
            const bool signedRight = message->Text(stun::kUsername) == std::string(kUser) &&
                                     stun::CheckIntegrity(raw, *message, Key());
            // Recorded before the answer is made, and recorded even if it is only challenged. A
            // plain allocation therefore leaves two entries, the unsigned request and the signed
            // one.
            received.push_back({index, *message, signedRight});
            // `this->` picks the member; the bare name would be the constructor's parameter, which
            // has been moved from. The member is looked up for each message, so a test may set
            // `answer` after construction.
            const std::string reply = !signedRight && !answerUnsigned
                                          ? Challenge(*message)
                                          : this->answer(*message, index);
            if (!reply.empty()) Write(index, reply);
          }
        });
      }
    });
  }
  // Also used by tests to send bytes that no request asked for. Within an answer, what is written
  // here goes out ahead of the string the answer returns, if both are for the same connection.
  void Write(int connection, const std::string& bytes) {
    sockets[connection]->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  // Counts requests whether signed or not, so one that was challenged and sent again counts twice.
  int Count(std::uint16_t method) const {
    int n = 0;
    for (const Received& r : received) n += r.message.method == method ? 1 : 0;
    return n;
  }
  quint16 port() const { return server.serverPort(); }

  // Must be set before a signed request arrives: calling an empty std::function throws. Tests that
  // pass {} to the constructor do so because their answer needs the relay itself, and assign it on
  // the next line.
  Answer answer;
  bool answerUnsigned = false;
  QTcpServer server;
  // Not owned here: Qt makes each accepted socket a child of `server`, which deletes it.
  std::vector<QTcpSocket*> sockets;
  std::vector<std::string> buffers;
  std::vector<Received> received;
};

// A client of `relay` that records what it says.
struct Client {
  // Reads the relay's port at once, so the relay has to be built first. The callbacks capture
  // `this`, so a Client must not be moved or copied.
  explicit Client(const FakeRelay& relay, int timeoutMs = 1000)
      : turn(QHostAddress::LocalHost, relay.port(), {kUser, kPassword}) {
    turn.timeout = std::chrono::milliseconds(timeoutMs);
    turn.onAllocated = [this] { ++allocated; };
    turn.onFailed = [this](const std::string& reason) { failures.push_back(reason); };
    turn.onPeer = [this](QTcpSocket* socket, const stun::Address& from) {
      // Takes ownership of the socket, which is handed over without a parent.
      peers.emplace_back(socket);
      peerAddresses.push_back(from);
    };
    turn.onPeerFailed = [this](const std::string& reason) { peerFailures.push_back(reason); };
  }
  TurnClient turn;
  // A count and not a flag, so that a second report of the same allocation would fail the tests
  // that expect 1.
  int allocated = 0;
  std::vector<std::string> failures;
  std::vector<std::unique_ptr<QTcpSocket>> peers;
  std::vector<stun::Address> peerAddresses;
  std::vector<std::string> peerFailures;
};

TEST(TurnClient, AllocatesAfterTheChallenge) {
  FakeRelay relay([](const stun::Message& m, int) { return Allocated(m); });
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  EXPECT_EQ(client.turn.state(), TurnClient::State::kAllocated);
  EXPECT_EQ(client.turn.relayed(), kRelayed);
  EXPECT_EQ(stun::ToString(client.turn.mapped()), "127.0.0.1:40000");
  EXPECT_EQ(client.turn.lifetime(), 600u);
  ASSERT_EQ(relay.received.size(), 2u);
  // The first unsigned, the second signed, both for a TCP allocation.
  EXPECT_FALSE(relay.received[0].signedRight);
  EXPECT_TRUE(relay.received[1].signedRight);
  EXPECT_EQ(relay.received[1].message.Text(stun::kNonce), "nonce-1");
  // The protocol number is the top byte of the value, 6 for TCP, and the three bytes after it are
  // zero.
  EXPECT_EQ(relay.received[1].message.Uint32(stun::kRequestedTransport), 0x06000000u);
  EXPECT_TRUE(client.failures.empty());
}

// What a broken or hostile server answers to the signed Allocate: one failure each, that says
// why, within the bound; never a crash and never an allocation.
TEST(TurnClient, FailsOnceWithAReasonWhateverTheServerAnswers) {
  using Make = std::function<std::string(const stun::Message&)>;
  // A message whose type and length are overwritten in network byte order, while the body the
  // length promises never follows. For 0x0103 and 65532 the first bytes are 01 03 FF FC, and with
  // the 20-byte header the client has to name 65552 bytes from the header alone.
  const auto header = [](std::uint16_t type, std::uint16_t length) {
    std::string bytes = stun::Builder(0, stun::Class::kRequest, {}).Finish("", false);
    bytes[0] = static_cast<char>(type >> 8);
    bytes[1] = static_cast<char>(type);
    bytes[2] = static_cast<char>(length >> 8);
    bytes[3] = static_cast<char>(length);
    return bytes;
  };
  // The relay challenges the unsigned Allocate by itself, so these answers meet the signed one.
  // `reason` is a part of the expected text, not the whole of it.
  const struct {
    const char* name;
    Make answer;
    const char* reason;
  } cases[] = {
      {"an HTTP answer",
       [](const stun::Message&) { return std::string("HTTP/1.1 400 Bad\r\n\r\n"); },
       "not a STUN message"},
      {"a length of 65532", [&](const stun::Message&) { return header(0x0103, 65532); },
       "a STUN message of 65552 bytes"},
      {"an attribute past the end",
       [](const stun::Message& m) {
         std::string bytes = Allocated(m);
         // The header takes bytes 0 to 19 and the attribute's type 20 and 21, so this is the high
         // byte of its length. An IPv4 address value has 8 bytes, so 0x0008 becomes 0x7F08, or
         // 32520, far past the message's end.
         bytes[22] = '\x7f';  // the first attribute's length
         return bytes;
       },
       "broken message"},
      {"no relayed address", [](const stun::Message& m) { return Success(m); },
       "allocated no relayed IPv4 address"},
      {"a quota refusal",
       [](const stun::Message& m) {
         return stun::Builder(m.method, stun::Class::kError, m.id)
             .AddErrorCode(486, "Allocation Quota Reached")
             .Finish(Key(), false);
       },
       "refused the Allocate: 486 Allocation Quota Reached"},
      {"an error of class 7",
       [](const stun::Message& m) {
         return stun::Builder(m.method, stun::Class::kError, m.id)
             .Add(stun::kErrorCode, std::string("\0\0\x07\x01", 4))
             .Finish(Key(), false);
       },
       "an error without a readable code"},
      {"a reason phrase with control bytes",
       [](const stun::Message& m) {
         return stun::Builder(m.method, stun::Class::kError, m.id)
             .AddErrorCode(508, "Cannot\r\n\x1b[2Jcreate")
             .Finish(Key(), false);
       },
       "508 Cannot???[2Jcreate"},
      {"a 401 without a nonce",
       [](const stun::Message& m) {
         return stun::Builder(m.method, stun::Class::kError, m.id)
             .AddErrorCode(401, "Unauthorized")
             .Add(stun::kRealm, kRealm)
             .Finish("", false);
       },
       "refused the user name or password (401 Unauthorized)"},
      {"stale nonces for ever",
       [](const stun::Message& m) {
         // Static, so it counts on from one request to the next and each refusal names another
         // nonce than the one before. Only the client's own limit on retries can end this case.
         static int n = 0;
         return stun::Builder(m.method, stun::Class::kError, m.id)
             .AddErrorCode(438, "Stale Nonce")
             .Add(stun::kRealm, kRealm)
             .Add(stun::kNonce, "nonce-" + std::to_string(++n))
             .Finish("", false);
       },
       "refused the user name or password (438 Stale Nonce)"},
      {"another transaction's answer",
       [](const stun::Message& m) {
         stun::Message other = m;
         // One flipped bit in the id; the signature is then made over the changed message and is
         // right. The client has to pass it over as not its own, so the failure is the timeout and
         // not a broken answer.
         other.id[0] ^= 1;
         return Allocated(other);
       },
       "did not answer the Allocate within 1 s"},
      {"a wrong MESSAGE-INTEGRITY",
       [](const stun::Message& m) {
         std::string bytes = Allocated(m);
         // Spoils the signature after it was made. The client treats such an answer as none at
         // all, so this case too ends in the timeout.
         bytes.back() ^= 1;
         return bytes;
       },
       "did not answer the Allocate within 1 s"},
      {"no answer", [](const stun::Message&) { return std::string(); },
       "did not answer the Allocate within 1 s"},
      {"half a message", [](const stun::Message& m) { return Allocated(m).substr(0, 30); },
       "did not answer the Allocate within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay([&](const stun::Message& m, int) { return c.answer(m); });
    Client client(relay);
    client.turn.Allocate();
    // The slowest cases end at the client's default bound of 1000 ms, so 3000 ms leaves room for a
    // slow machine.
    ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 3000));
    // Time for a second report to turn up, for instance from a timer left running after the first
    // failure; the count of 1 below would catch it.
    test::Pump(50);
    ASSERT_EQ(client.failures.size(), 1u);
    EXPECT_NE(client.failures[0].find(c.reason), std::string::npos) << client.failures[0];
    EXPECT_EQ(client.allocated, 0);
    EXPECT_EQ(client.turn.state(), TurnClient::State::kFailed);
    // No user name or password in the line.
    EXPECT_EQ(client.failures[0].find(kPassword), std::string::npos);
  }
}

// The server's bytes one at a time: the same allocation.
TEST(TurnClient, ReadsAnAnswerThatComesInPieces) {
  FakeRelay relay({});
  relay.answer = [&relay](const stun::Message& m, int connection) {
    const std::string bytes = Allocated(m);
    for (const char c : bytes) {
      // Each byte is written, flushed to the system and followed by a turn of the event loop, so
      // that the client can read it before the next one. Without the flush and the pump the bytes
      // would gather and arrive together.
      relay.Write(connection, std::string(1, c));
      relay.sockets[connection]->flush();
      test::Pump(1);
    }
    // Empty because the answer has been written already; returning `bytes` would send it twice.
    return std::string();
  };
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 5000));
  EXPECT_EQ(client.turn.relayed(), kRelayed);
}

TEST(TurnClient, FailsAtOnceWhenTheServerGoes) {
  {
    FakeRelay relay([](const stun::Message& m, int) { return Allocated(m); });
    // The bound is 5000 ms but the wait after the abort is 1000 ms, so only the lost connection
    // itself can bring the failure in time, not the timer.
    Client client(relay, 5000);
    client.turn.Allocate();
    ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
    relay.sockets[0]->abort();
    ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 1000));
    EXPECT_EQ(client.turn.state(), TurnClient::State::kFailed);
  }
  {
    // Nobody listens: refused at once.
    FakeRelay relay({});
    relay.server.close();
    Client client(relay, 5000);
    client.turn.Allocate();
    ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 1000));
  }
}

// A peer announced: a second connection bound to its id and signed; the peer's bytes that came
// with the answer are in the connection handed on.
TEST(TurnClient, BindsAnnouncedPeersAndKeepsTheirFirstBytes) {
  const stun::Address joiner{0xC6336401, 50001};
  FakeRelay relay({});
  // Told apart by method: the Allocate and CreatePermission come on the first connection, the
  // ConnectionBind on the second.
  relay.answer = [&relay, &joiner](const stun::Message& m, int connection) {
    if (m.method == stun::kAllocate) return Allocated(m);
    if (m.method == stun::kCreatePermission) {
      // Permitted; then two peers announced, one of them without its id.
      relay.Write(connection, Success(m));
      relay.Write(connection, stun::Builder(stun::kConnectionAttempt, stun::Class::kIndication,
                                            stun::TransactionId{1})
                                  .AddXorAddress(stun::kXorPeerAddress, joiner)
                                  .Finish("", false));
      relay.Write(connection, stun::Builder(stun::kConnectionAttempt, stun::Class::kIndication,
                                            stun::TransactionId{2})
                                  .AddUint32(stun::kConnectionId, 77)
                                  .AddXorAddress(stun::kXorPeerAddress, joiner)
                                  .Finish("", false));
      return std::string();
    }
    // The binding's answer and the joiner's line go out in one write. The client must stop at the
    // end of the STUN message and leave the 22 bytes of text for the connection's new owner.
    if (m.method == stun::kConnectionBind) return Success(m) + "hello from the joiner\n";
    return std::string();
  };
  Client client(relay);
  bool permitted = false;
  client.turn.onPermitted = [&] { permitted = true; };
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  client.turn.Permit(kRelayed.ip);
  // The announcement without an id was sent ahead of the good one, so its failure is expected to
  // be recorded by the time this peer arrives.
  ASSERT_TRUE(WaitFor([&] { return client.peers.size() == 1; }, 3000));
  EXPECT_TRUE(permitted);
  EXPECT_EQ(client.peerAddresses[0], joiner);
  ASSERT_EQ(client.peerFailures.size(), 1u);
  EXPECT_NE(client.peerFailures[0].find("without its connection"), std::string::npos);
  QTcpSocket& peer = *client.peers[0];
  // No parent, so the receiver alone decides the socket's life, as the unique_ptr in Client
  // requires.
  EXPECT_EQ(peer.parent(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return peer.bytesAvailable() >= 22; }, 1000));
  EXPECT_EQ(peer.readAll().toStdString(), "hello from the joiner\n");
  // The binding: on a connection of its own, signed, with the announced id.
  bool bound = false;
  for (const FakeRelay::Received& r : relay.received) {
    if (r.message.method != stun::kConnectionBind) continue;
    bound = true;
    // Connection 0 carries the allocation and has to stay free for its messages. `bound` makes
    // sure that this loop found a binding, since without one these checks would pass unrun.
    EXPECT_NE(r.connection, 0);
    EXPECT_TRUE(r.signedRight);
    EXPECT_EQ(r.message.Uint32(stun::kConnectionId), 77u);
  }
  EXPECT_TRUE(bound);
  // The peer's bytes flow on through the server's side of that connection.
  relay.Write(1, "hello from the host\n");
  ASSERT_TRUE(WaitFor([&] { return peer.canReadLine(); }, 1000));
  EXPECT_EQ(peer.readLine().toStdString(), "hello from the host\n");
  EXPECT_EQ(client.turn.state(), TurnClient::State::kAllocated);
}

// A binding answered with garbage or never answered: that peer fails, the allocation stays.
TEST(TurnClient, APeerThatCannotBeBoundLeavesTheAllocation) {
  const struct {
    const char* name;
    std::string answer;
    const char* reason;
  } cases[] = {
      {"garbage", "GET / HTTP/1.1\r\n\r\n", "not a STUN message"},
      {"silence", "", "no binding within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay({});
    // The allocation is written and the announcement returned, so both go out in that order on the
    // first connection and the peer appears without a call to Permit. The only other request
    // expected is the ConnectionBind, which gets the case's answer.
    relay.answer = [&relay, &c](const stun::Message& m, int connection) {
      if (m.method == stun::kAllocate) {
        relay.Write(connection, Allocated(m));
        return stun::Builder(stun::kConnectionAttempt, stun::Class::kIndication, {})
            .AddUint32(stun::kConnectionId, 5)
            .AddXorAddress(stun::kXorPeerAddress, kRelayed)
            .Finish("", false);
      }
      return c.answer;
    };
    Client client(relay);
    client.turn.Allocate();
    ASSERT_TRUE(WaitFor([&] { return !client.peerFailures.empty(); }, 3000));
    EXPECT_NE(client.peerFailures[0].find(c.reason), std::string::npos) << client.peerFailures[0];
    EXPECT_TRUE(client.peers.empty());
    // A peer's failure goes to onPeerFailed alone; onFailed is kept for the end of the allocation.
    EXPECT_TRUE(client.failures.empty());
    EXPECT_EQ(client.turn.state(), TurnClient::State::kAllocated);
  }
}

// A lifetime of 2 s is refreshed after 1 s, signed; a refused refresh is the allocation's end.
TEST(TurnClient, RefreshesBeforeTheLifetimeEnds) {
  FakeRelay relay({});
  int refreshes = 0;
  relay.answer = [&refreshes](const stun::Message& m, int) {
    if (m.method == stun::kAllocate) return Allocated(m, 2);
    if (m.method != stun::kRefresh) return std::string();
    // The first Refresh is granted for another 2 s, which sets the next one going about 1 s later;
    // that one gets the 437. The count starts with signed requests, since the relay challenges
    // unsigned ones before this runs.
    if (++refreshes == 1) {
      return stun::Builder(m.method, stun::Class::kSuccess, m.id)
          .AddUint32(stun::kLifetime, 2)
          .Finish(Key(), false);
    }
    return stun::Builder(m.method, stun::Class::kError, m.id)
        .AddErrorCode(437, "Allocation Mismatch")
        .Finish(Key(), false);
  };
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  // 1600 ms lies between the refresh due at 1 s and the lifetime's end at 2 s, so a client that
  // waited for the end would fail here. The second wait does the same for the renewed lifetime.
  ASSERT_TRUE(WaitFor([&] { return refreshes == 1; }, 1600));
  EXPECT_TRUE(client.failures.empty());
  ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 1600));
  EXPECT_NE(client.failures[0].find("refused the Refresh: 437"), std::string::npos);
  for (const FakeRelay::Received& r : relay.received) {
    if (r.message.method == stun::kRefresh) {
      EXPECT_TRUE(r.signedRight);
    }
  }
}

// Close gives the allocation back (a Refresh of lifetime 0) and reports nothing.
TEST(TurnClient, CloseGivesTheAllocationBack) {
  // The Refresh that Close sends is left unanswered on purpose, to show that the client does not
  // wait for it or report it.
  FakeRelay relay([](const stun::Message& m, int) {
    return m.method == stun::kAllocate ? Allocated(m) : std::string();
  });
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  client.turn.Close();
  ASSERT_TRUE(WaitFor([&] { return relay.Count(stun::kRefresh) == 1; }, 1000));
  EXPECT_EQ(relay.received.back().message.Uint32(stun::kLifetime), 0u);
  // Longer than the client's bound of 1000 ms, so a timeout still running for the unanswered
  // Refresh would have shown up as a failure.
  test::Pump(1200);
  EXPECT_TRUE(client.failures.empty());
  EXPECT_EQ(client.turn.state(), TurnClient::State::kClosed);
}

// coturn's REST form: the user name names the expiry; the password is the secret's HMAC, in
// base64 (here checked against Python's hmac and base64 modules for the same inputs).
TEST(TurnClient, MakesRestCredentials) {
  // The expiry is passed in and not read from a clock, so both strings are fixed and can be
  // compared exactly. No relay is needed.
  const TurnClient::Credentials c = TurnClient::FromSharedSecret("north", "player", 1767225600);
  EXPECT_EQ(c.username, "1767225600:player");
  EXPECT_EQ(c.password, "sFhuOSOejw5VO8b/HJBp6SB7/V8=");
}

}  // namespace
}  // namespace vh
