// The relay client over UDP against a relay server of the test's own on loopback, which answers
// as told: well, with lies, with broken datagrams, or not at all. coturn itself is met in
// tools/test-turn.sh (Linux only); these run under Wine too.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <string>
#include <vector>

#include "lobby/stun.h"
#include "lobby/turnudp.h"
#include "support/fixture.h"

namespace vh {
namespace {

using test::WaitFor;

constexpr char kUser[] = "vh";
constexpr char kPassword[] = "vhpass-udp";
constexpr char kRealm[] = "test.realm";
const stun::Address kRelayed{0xC6336401, 50000};  // 198.51.100.1
const stun::Address kPeer{0xC6336402, 50002};
const stun::Address kOtherPeer{0xC6336403, 50004};

// The client never gets this key: it must derive the same one from its user name and password and
// the realm in the 401 challenge. Signatures agree only if it read that realm.
std::string Key() {
  return stun::LongTermKey(kUser, kRealm, kPassword);
}

// The answer repeats the request's method and id, by which the client matches it. Only an Allocate
// gets attributes; any other method gets a bare success. A test passes another `key` to forge an
// answer.
std::string Success(const stun::Message& request, const std::string& key = Key()) {
  stun::Builder builder(request.method, stun::Class::kSuccess, request.id);
  if (request.method == stun::kAllocate) {
    builder.AddXorAddress(stun::kXorRelayedAddress, kRelayed)
        .AddXorAddress(stun::kXorMappedAddress, {0x7F000001, 40000})
        .AddUint32(stun::kLifetime, 600);
  }
  return builder.Finish(key, false);
}

// Carries the right key's integrity, as Success does by default, so that the client can take the
// refusal as the server's word.
std::string Refused(const stun::Message& request, int code, const char* reason) {
  return stun::Builder(request.method, stun::Class::kError, request.id)
      .AddErrorCode(code, reason)
      .Finish(Key(), false);
}

// A relay server on 127.0.0.1: unsigned requests get the 401 challenge, signed ones what
// `answer` gives (nothing: no answer); every datagram it gets is kept, as read.
struct FakeRelay {
  // The raw bytes are kept beside the parsed message so that tests can compare retransmissions
  // byte for byte and look at ChannelData, which does not parse as STUN.
  struct Received {
    std::string bytes;
    std::optional<stun::Message> message;  // none for ChannelData
    // True only when the user name is kUser and the integrity fits Key(). It stays false for
    // indications without integrity and for whatever did not parse.
    bool signedRight = false;
  };
  using Answer = std::function<std::string(const stun::Message&)>;

  // Port 0 lets the system pick a free port, which Client then reads from the socket. The handler
  // captures `this`, so the relay must stay where it was built.
  explicit FakeRelay(Answer answer) : answer(std::move(answer)) {
    EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
      // Qt does not signal again for datagrams left unread, so one signal has to empty the socket.
      // Stopping after the first could leave a request unanswered for good.
      while (socket.hasPendingDatagrams()) {
        std::string bytes(static_cast<std::size_t>(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(bytes.data(), static_cast<qint64>(bytes.size()), &client, &clientPort);
        Received got{bytes, stun::Parse(bytes, nullptr)};
        if (got.message) {
          got.signedRight = got.message->Text(stun::kUsername) == std::string(kUser) &&
                            stun::CheckIntegrity(bytes, *got.message, Key());
        }
        // Kept before the check on the class, so indications and ChannelData are on record
        // although they get no reply.
        received.push_back(got);
        if (!got.message || got.message->messageClass != stun::Class::kRequest) continue;
        // `answer` sees only rightly signed requests. A fresh client's Allocate comes twice:
        // unsigned, met with the 401 that carries realm and nonce, then signed, met with `answer`.
        // `this->` is needed because the bare name would mean the constructor's parameter, which
        // the lambda does not capture.
        const std::string reply =
            got.signedRight
                ? this->answer(*got.message)
                : stun::Builder(got.message->method, stun::Class::kError, got.message->id)
                      .AddErrorCode(401, "Unauthorized")
                      .Add(stun::kRealm, kRealm)
                      .Add(stun::kNonce, "nonce-1")
                      .Finish("", false);
        if (!reply.empty()) Write(reply);
      }
    });
  }
  // Goes to whoever sent the latest datagram, so the client must have been heard at least once
  // before a test calls this.
  void Write(const std::string& bytes) {
    socket.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), client, clientPort);
  }
  // Counts each arrival, whatever its class: challenged requests and retransmissions too. One
  // Allocate answered at once therefore counts as 2.
  int Count(std::uint16_t method) const {
    int n = 0;
    for (const Received& r : received) n += r.message && r.message->method == method ? 1 : 0;
    return n;
  }
  // The pointers lead into `received`, which may move its elements when it grows. Use them before
  // the event loop runs again, or ask anew.
  std::vector<const Received*> Sent(std::uint16_t method) const {
    std::vector<const Received*> found;
    for (const Received& r : received)
      if (r.message && r.message->method == method) found.push_back(&r);
    return found;
  }

  Answer answer;
  QUdpSocket socket;
  QHostAddress client;
  quint16 clientPort = 0;
  std::vector<Received> received;
};

// A client of `relay` that records what it says.
struct Client {
  // The callbacks capture `this`, so a Client must not move. They are set here, before any request
  // goes out, so no early report is lost.
  explicit Client(const FakeRelay& relay, int timeoutMs = 2000)
      : turn(QHostAddress::LocalHost, relay.socket.localPort(), {kUser, kPassword},
             QHostAddress::LocalHost) {
    // How long one request may go unanswered, retransmissions included, before it counts as
    // failed.
    turn.timeout = std::chrono::milliseconds(timeoutMs);
    turn.onAllocated = [this] { ++allocated; };
    turn.onFailed = [this](const std::string& reason) { failures.push_back(reason); };
    turn.onBound = [this](const stun::Address& peer) { bound.push_back(peer); };
    turn.onBindFailed = [this](const stun::Address&, const std::string& reason) {
      bindFailures.push_back(reason);
    };
    turn.onDatagram = [this](const stun::Address& peer, std::string_view datagram) {
      // Copied into a string, so the record does not depend on how long the viewed bytes live.
      datagrams.emplace_back(peer, std::string(datagram));
    };
  }
  // Each test that makes a Client ends here, so each also checks that no reported reason gives the
  // password away.
  ~Client() {
    for (const std::string& line : failures) EXPECT_EQ(line.find(kPassword), std::string::npos);
    for (const std::string& line : bindFailures) EXPECT_EQ(line.find(kPassword), std::string::npos);
  }

  // Allocated, and `peer` bound, each within its 3 s.
  bool AllocateAndBind(const stun::Address& peer) {
    turn.Allocate();
    if (!WaitFor([&] { return allocated == 1; }, 3000)) return false;
    turn.Bind(peer);
    return WaitFor([&] { return bound.size() == 1; }, 3000);
  }

  TurnUdp turn;
  int allocated = 0;
  std::vector<std::string> failures;
  std::vector<stun::Address> bound;
  std::vector<std::string> bindFailures;
  std::vector<std::pair<stun::Address, std::string>> datagrams;
};

// Both numbers go high byte first: Header(0x4000, 5) is 40 00 00 05. The length is only what the
// header claims; tests pass false ones on purpose. The braces give four chars, zeros included,
// where a C string would end at the first zero.
std::string Header(std::uint16_t channel, std::uint16_t length) {
  return {static_cast<char>(channel >> 8), static_cast<char>(channel & 0xFF),
          static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

// Nobody answers an indication, so its transaction id matches nothing and is left at its default.
std::string DataIndication(const stun::Address& from, const std::string& data) {
  return stun::Builder(stun::kDataIndication, stun::Class::kIndication, {})
      .AddXorAddress(stun::kXorPeerAddress, from)
      .Add(stun::kData, data)
      .Finish("", false);
}

TEST(TurnUdp, DatagramsGoAsIndicationsThenOnTheChannelAndLargeOnesAreRefused) {
  // Read by reference in the relay's answer, so turning it on later lets a retransmission of the
  // same ChannelBind succeed. CreatePermission is answered from the start, which leaves a time
  // when the peer has its permission but no channel.
  bool answerChannel = false;
  FakeRelay relay([&](const stun::Message& request) {
    if (request.method == stun::kChannelBind && !answerChannel) return std::string();
    return Success(request);
  });
  // 5 s rather than the usual 2, so that the ChannelBind held back on purpose does not run out
  // while the indication is checked.
  Client client(relay, 5000);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  EXPECT_EQ(client.turn.relayed(), kRelayed);

  EXPECT_FALSE(client.turn.Send(kPeer, "not bound yet"));
  client.turn.Bind(kPeer);
  ASSERT_TRUE(WaitFor([&] { return relay.Count(stun::kChannelBind) >= 1; }, 3000));
  // Before the channel: a Send indication, unsigned, to the peer.
  EXPECT_TRUE(client.turn.Send(kPeer, "early"));
  ASSERT_TRUE(WaitFor([&] { return relay.Count(stun::kSendIndication) == 1; }, 3000));
  const stun::Message& indication = *relay.Sent(stun::kSendIndication)[0]->message;
  EXPECT_EQ(indication.XorAddress(stun::kXorPeerAddress), kPeer);
  // The first indication on record is "early", so the Send refused before Bind put nothing on the
  // wire.
  EXPECT_EQ(indication.Text(stun::kData), "early");
  EXPECT_FALSE(indication.integrityAt.has_value());

  // The channel bound (the server answers the next sending): ChannelData on 0x4000.
  answerChannel = true;
  ASSERT_TRUE(WaitFor([&] { return client.bound.size() == 1; }, 3000));
  const stun::Message& bind = *relay.Sent(stun::kChannelBind).back()->message;
  // The attribute holds a 16-bit channel and 16 reserved bits. Read as one 32-bit number, channel
  // 0x4000 becomes 0x40000000, and the second peer's 0x4001 becomes 0x40010000.
  EXPECT_EQ(bind.Uint32(stun::kChannelNumber), 0x40000000u);
  EXPECT_EQ(bind.XorAddress(stun::kXorPeerAddress), kPeer);
  // Both sides of the limit: the largest payload goes, one byte more is refused, and the refusal
  // does not stop the "last" that follows.
  EXPECT_TRUE(client.turn.Send(kPeer, std::string(stun::kMaxChannelPayload, 'x')));
  EXPECT_FALSE(client.turn.Send(kPeer, std::string(stun::kMaxChannelPayload + 1, 'x')));
  EXPECT_TRUE(client.turn.Send(kPeer, "last"));
  ASSERT_TRUE(
      WaitFor([&] { return relay.received.back().bytes == Header(0x4000, 4) + "last"; }, 3000));
  // The datagram just before "last" is the largest allowed one. Had the oversized one gone out, it
  // would stand here, one byte longer.
  EXPECT_EQ(relay.received[relay.received.size() - 2].bytes.size(), 4 + stun::kMaxChannelPayload);

  // A second peer, the next channel; the first peer bound again changes nothing.
  client.turn.Bind(kPeer);
  client.turn.Bind(kOtherPeer);
  ASSERT_TRUE(WaitFor([&] { return client.bound.size() == 2; }, 3000));
  EXPECT_EQ(relay.Sent(stun::kChannelBind).back()->message->Uint32(stun::kChannelNumber),
            0x40010000u);
  // One for each peer. A third would mean that binding kPeer again had asked the server again.
  EXPECT_EQ(relay.Count(stun::kCreatePermission), 2);
  EXPECT_TRUE(client.failures.empty());
}

// A client that goes (the program closing) gives its allocation back, signed, rather than leave
// it to count against the user's quota until its lifetime ends.
TEST(TurnUdp, AClientThatGoesGivesItsAllocationBack) {
  FakeRelay relay([](const stun::Message& request) { return Success(request); });
  {
    // The inner scope ends the client while the relay still lives to hear its farewell. That
    // datagram leaves during destruction and is read by the WaitFor below.
    Client client(relay);
    client.turn.Allocate();
    ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  }
  ASSERT_TRUE(WaitFor([&] { return relay.Count(stun::kRefresh) == 1; }, 3000));
  const FakeRelay::Received& refresh = *relay.Sent(stun::kRefresh)[0];
  EXPECT_TRUE(refresh.signedRight);
  // In TURN a Refresh with lifetime 0 deletes the allocation.
  EXPECT_EQ(refresh.message->Uint32(stun::kLifetime), 0u);
}

TEST(TurnUdp, BrokenAndLyingDatagramsAreDroppedAndTheGoodOnesTaken) {
  FakeRelay relay([](const stun::Message& request) { return Success(request); });
  Client client(relay);
  // With kPeer bound on 0x4000, the entries that use them are dropped for their own fault and not
  // for want of a binding.
  ASSERT_TRUE(client.AllocateAndBind(kPeer));

  // Each entry breaks one rule. Header(0x4000, 200) claims 200 bytes and brings 5. A payload of 2
  // may be padded by 2 bytes to reach a multiple of 4, but 6 follow. The cut indication keeps the
  // 20-byte STUN header and 4 bytes more, less than its length says. The unasked answer repeats
  // the reply to a request already settled.
  const struct {
    const char* name;
    std::string datagram;
  } dropped[] = {
      {"a cut header", std::string("\x40\x00\x00", 3)},
      {"a length past the end", Header(0x4000, 200) + "short"},
      {"a length of 65535", Header(0x4000, 0xffff) + std::string(100, 'x')},
      {"over the largest payload", Header(0x4000, 1501) + std::string(1501, 'x')},
      {"more than its padding", Header(0x4000, 2) + "ab" + std::string(6, '\0')},
      {"a channel never bound", Header(0x4001, 4) + "nope"},
      {"a reserved channel", Header(0x5000, 4) + "nope"},
      {"a Data indication from a peer not bound", DataIndication(kOtherPeer, "nope")},
      {"a Data indication without its data",
       stun::Builder(stun::kDataIndication, stun::Class::kIndication, {})
           .AddXorAddress(stun::kXorPeerAddress, kPeer)
           .Finish("", false)},
      {"a STUN header that lies about its length", DataIndication(kPeer, "nope").substr(0, 24)},
      {"an answer to nothing asked", Success(*relay.received.back().message)},
      {"64 KiB of zeros", std::string(65000, '\0')},
  };
  for (const auto& d : dropped) relay.Write(d.datagram);
  // 5 bytes and 3 of padding make 8; the client must hand on the 5 that the header states. The
  // empty ChannelData further down is a real datagram and must arrive as "".
  relay.Write(Header(0x4000, 5) + "first" + std::string(3, '\0'));  // padded, as a server may
  relay.Write(DataIndication(kPeer, "second"));
  relay.Write(Header(0x4000, 0));
  // At least 3, not exactly 3: a bad datagram let through would still pass here and then show up
  // in the comparison of the whole list.
  ASSERT_TRUE(WaitFor([&] { return client.datagrams.size() >= 3; }, 3000));
  // Anything late would have come behind these.
  relay.Write(Header(0x4000, 4) + "last");
  ASSERT_TRUE(WaitFor([&] { return client.datagrams.size() >= 4; }, 3000));
  const std::vector<std::pair<stun::Address, std::string>> expected = {
      {kPeer, "first"}, {kPeer, "second"}, {kPeer, ""}, {kPeer, "last"}};
  EXPECT_EQ(client.datagrams, expected);
  EXPECT_TRUE(client.failures.empty());
  EXPECT_EQ(client.turn.state(), TurnUdp::State::kAllocated);
}

TEST(TurnUdp, ARequestIsSentAgainUntilItsBoundThenTheAllocationFails) {
  // Silence for signed requests only; the relay still challenges the unsigned one, so the client
  // gets as far as signing.
  FakeRelay relay([](const stun::Message&) { return std::string(); });
  Client client(relay, 2000);
  QElapsedTimer clock;
  clock.start();
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 4000));
  const qint64 took = clock.elapsed();
  // The bound is 2 s: 100 ms of slack below for timers that fire early, 900 ms above for a busy
  // machine.
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 2900);
  ASSERT_EQ(client.failures.size(), 1u);
  EXPECT_NE(client.failures[0].find("did not answer the Allocate within 2 s"), std::string::npos)
      << client.failures[0];
  // The unsigned Allocate, challenged; then the signed one at 0, 0.5 and 1.5 s, one id.
  const std::vector<const FakeRelay::Received*> allocates = relay.Sent(stun::kAllocate);
  // One unsigned and three signed. The gaps are 0.5 and 1 s; doubled once more, the next sending
  // would fall at 3.5 s, past the bound of 2 s.
  ASSERT_EQ(allocates.size(), 4u);
  EXPECT_FALSE(allocates[0]->signedRight);
  for (std::size_t i = 1; i < allocates.size(); ++i) {
    EXPECT_TRUE(allocates[i]->signedRight);
    // Equal bytes mean the same id, nonce and integrity: the request is repeated, not built anew.
    EXPECT_EQ(allocates[i]->bytes, allocates[1]->bytes);
  }
  EXPECT_EQ(client.turn.state(), TurnUdp::State::kFailed);
}

TEST(TurnUdp, AForgedAnswerIsNotTakenAndTheRetransmissionsAnswerIs) {
  int signedAllocates = 0;
  // Only the first signed Allocate gets the forged answer. The client must drop it and keep the
  // request open, so that the retransmission can still be answered properly.
  FakeRelay relay([&](const stun::Message& request) {
    if (request.method == stun::kAllocate && ++signedAllocates == 1)
      return Success(request, "not the key");
    return Success(request);
  });
  Client client(relay);
  QElapsedTimer clock;
  clock.start();
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  // Taking the forged answer would have ended the wait within milliseconds; 450 leaves 50 ms of
  // slack under the 500.
  EXPECT_GE(clock.elapsed(), 450);  // the retransmission's, 0.5 s on
  EXPECT_EQ(signedAllocates, 2);
  EXPECT_TRUE(client.failures.empty());
}

TEST(TurnUdp, ARefusedPeerIsForgottenAndTheAllocationStays) {
  // The 403 concerns one peer, not the allocation, so it must come out through onBindFailed and
  // leave onFailed alone.
  FakeRelay relay([](const stun::Message& request) {
    if (request.method == stun::kCreatePermission) return Refused(request, 403, "Forbidden IP");
    if (request.method == stun::kChannelBind) return std::string();  // never: the refusal says
    return Success(request);
  });
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return client.allocated == 1; }, 3000));
  client.turn.Bind(kPeer);
  ASSERT_TRUE(WaitFor([&] { return !client.bindFailures.empty(); }, 3000));
  EXPECT_EQ(client.bindFailures,
            std::vector<std::string>{
                "the relay server 127.0.0.1:" + std::to_string(relay.socket.localPort()) +
                " refused the CreatePermission: 403 Forbidden IP"});
  EXPECT_FALSE(client.turn.Send(kPeer, "gone"));
  // Past the ChannelBind's bound: its silence is nothing now that the peer is gone.
  test::Pump(2300);
  // The pump lasts 2.3 s against a bound of 2 s. A ChannelBind still pending after the refusal
  // would have timed out by now and reported a failure.
  EXPECT_TRUE(client.failures.empty());
  EXPECT_EQ(client.turn.state(), TurnUdp::State::kAllocated);
  EXPECT_TRUE(client.bound.empty());
}

TEST(TurnUdp, AWrongPasswordIsOneLineWithoutIt) {
  // The signed request gets a 401 as well, with a new nonce. The client must take that as a
  // refusal of its credentials and not sign again with the nonce, which would go round without
  // end.
  FakeRelay relay([](const stun::Message& request) {
    return stun::Builder(request.method, stun::Class::kError, request.id)
        .AddErrorCode(401, "Unauthorized")
        .Add(stun::kRealm, kRealm)
        .Add(stun::kNonce, "nonce-2")
        .Finish("", false);
  });
  Client client(relay);
  client.turn.Allocate();
  ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 3000));
  test::Pump(600);  // a retransmission's answer would come by now
  // Comparing the whole list also proves that the failure is reported once.
  EXPECT_EQ(client.failures,
            std::vector<std::string>{
                "the relay server 127.0.0.1:" + std::to_string(relay.socket.localPort()) +
                " refused the user name or password (401 Unauthorized)"});
  EXPECT_EQ(client.failures[0].find(kUser + std::string(":")), std::string::npos);
}

TEST(TurnUdp, TheServersEndIsNoticedWhileDatagramsAreSent) {
  FakeRelay relay([](const stun::Message& request) { return Success(request); });
  Client client(relay, 1000);
  ASSERT_TRUE(client.AllocateAndBind(kPeer));
  // The relay goes without a word, after the client has its allocation and its channel. Only what
  // the client sends from now on can show that nobody is there.
  relay.socket.close();
  QElapsedTimer clock;
  clock.start();
  // The game's pace, a tenth of it: a datagram every 100 ms, nothing back.
  QTimer game;
  QObject::connect(&game, &QTimer::timeout, [&] { client.turn.Send(kPeer, "anyone there"); });
  game.start(100);
  ASSERT_TRUE(WaitFor([&] { return !client.failures.empty(); }, 9000));
  game.stop();
  // The timer may fire again after the failure, yet it must be reported only once.
  ASSERT_EQ(client.failures.size(), 1u);
#ifdef _WIN32
  // No word of the closed port reaches the socket here: 5 s of silence, then the Refresh's 1 s.
  EXPECT_NE(client.failures[0].find("did not answer the Refresh within 1 s"), std::string::npos)
      << client.failures[0];
  // 5 s of silence and 1 s for the Refresh make 6, with 1.5 s to spare.
  EXPECT_LT(clock.elapsed(), 7500);
#else
  EXPECT_NE(client.failures[0].find("its port is closed"), std::string::npos) << client.failures[0];
  // The first datagram leaves at about 100 ms, and the system reports the closed port in reply,
  // long before the 5 s of silence are up.
  EXPECT_LT(clock.elapsed(), 1000);
#endif
}

TEST(TurnUdp, APlayerHearingNothingAsksTheServerOnceEvery5s) {
  // The server answers requests, but no peer sends anything back.
  FakeRelay relay([](const stun::Message& request) { return Success(request); });
  Client client(relay, 1000);
  ASSERT_TRUE(client.AllocateAndBind(kPeer));
  QTimer game;
  QObject::connect(&game, &QTimer::timeout, [&] { client.turn.Send(kPeer, "anyone there"); });
  game.start(50);
  // 11.5 s takes in the checks at 5 and 10 s and ends well before a third at 15.
  test::Pump(11500);
  game.stop();
  // At 5 and 10 s, each answered: the allocation stays.
  EXPECT_EQ(relay.Count(stun::kRefresh), 2);
  EXPECT_TRUE(client.failures.empty());
  EXPECT_EQ(client.turn.state(), TurnUdp::State::kAllocated);
}

}  // namespace
}  // namespace vh
