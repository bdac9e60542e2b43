// The NAT-PMP gateway, with libnatpmp itself, against a stand-in router on a loopback address of
// each test's own that answers well, badly or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/netsession.h"
#include "router/address.h"
#include "router/natpmp.h"
#include "sockets.h"

namespace vh::router {
namespace {

using namespace std::chrono_literals;
using test::CloseSocket;
using test::Readable;
using test::Socket;
using Bytes = std::string;

// Drives NatPmpGateway over real UDP sockets: a test builds a StandInRouter with an Answer,
// asserts bound(), points a gateway at it with GatewayTo and calls Find before Add. On the
// router's thread, Serve reads a datagram, turns it into a Request with Parse, stores it under the
// mutex and sends back what the Answer returns. Answers are built with the Put helpers, high byte
// first, so 8501 (0x2135) goes out as 0x21 0x35. Two parameterised suites feed in bad mapping
// answers and odd public addresses.
void Put16(Bytes& b, unsigned v) {
  b += static_cast<char>((v >> 8) & 0xFF);
  b += static_cast<char>(v & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
// The casts keep a byte of 0x80 or more from being sign-extended where char is signed. The length
// is not checked here: at + 1 must lie inside the string, which Parse ensures by its size test.
unsigned Get16(const Bytes& b, std::size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return (Get16(b, at) << 16) | Get16(b, at + 2);
}

// A request as the router reads it.
struct Request {
  int opcode = -1;  // 0 public address, 1 UDP, 2 TCP
  unsigned privatePort = 0;
  unsigned publicPort = 0;
  std::uint32_t lifetime = 0;
};

// Parts that did not arrive keep their defaults: under 2 bytes the opcode stays -1, under 12 the
// ports and lifetime stay 0. A two-byte address request therefore parses as opcode 0 with zeros
// elsewhere.
Request Parse(const Bytes& b) {
  Request r;
  if (b.size() >= 2) r.opcode = static_cast<unsigned char>(b[1]);
  if (b.size() >= 12) {
    r.privatePort = Get16(b, 4);
    r.publicPort = Get16(b, 6);
    r.lifetime = Get32(b, 8);
  }
  return r;
}

Bytes PublicAddress(std::uint32_t address, unsigned result = 0) {
  // The length is given because the text starts with a zero byte; without it the string would come
  // out empty.
  Bytes b("\x00\x80", 2);
  Put16(b, result);
  Put32(b, 1000);  // seconds since the router started
  Put32(b, address);
  return b;
}

// The answer's opcode is the request's plus 128: 129 for UDP, 130 (0x82) for TCP. The fields are
// separate arguments so that a test can make one of them disagree with the request.
Bytes Mapping(int opcode, unsigned privatePort, unsigned publicPort, std::uint32_t lifetime,
              unsigned result = 0) {
  Bytes b;
  b += '\0';
  b += static_cast<char>(128 + opcode);
  Put16(b, result);
  Put32(b, 1000);
  Put16(b, privatePort);
  Put16(b, publicPort);
  Put32(b, lifetime);
  return b;
}

// What the stand-in sends back for a request; nullopt: nothing.
using Answer = std::function<std::optional<Bytes>(const Request&, const Bytes& raw)>;

// A router that grants what it is asked, at 203.0.113.7.
std::optional<Bytes> Grant(const Request& r, const Bytes&) {
  if (r.opcode == 0) return PublicAddress(0xCB007107);
  // A lifetime of 0 asks for the forward to be deleted, and the answer to that carries public port
  // 0.
  return Mapping(r.opcode, r.privatePort, r.lifetime ? r.publicPort : 0, r.lifetime);
}

// UDP port 5351 on 127.0.0.`last`, answering on a thread of its own.
class StandInRouter {
 public:
  StandInRouter(int last, Answer answer)
      : address_("127.0.0." + std::to_string(last)), answer_(std::move(answer)) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5351);
    inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
    // The tests assert this: after a failed bind the gateway would meet only silence, and a case
    // expecting no forward could pass for the wrong reason.
    bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  // The join comes before the close because Serve may still be using the socket. It notices stop_
  // after at most one 50 ms wait, plus any answer in progress.
  ~StandInRouter() {
    stop_ = true;
    thread_.join();
    CloseSocket(socket_);
  }
  bool bound() const { return bound_; }
  const std::string& address() const { return address_; }
  std::vector<Request> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      // recvfrom would block with nothing to read and the destructor's join would hang, so the
      // loop polls and looks at stop_ again.
      if (!Readable(socket_, 50)) continue;
      char buffer[1100];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const int n = static_cast<int>(
          recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length));
      if (n < 0) continue;
      const Bytes raw(buffer, static_cast<std::size_t>(n));
      const Request request = Parse(raw);
      {
        // Stored before the reply is sent, so a caller that has its answer will find the request
        // in requests().
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (const auto reply = answer_(request, raw)) {
        sendto(socket_, reply->data(), static_cast<int>(reply->size()), 0,
               reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  // Declared first, so it is built before the socket is opened and destroyed after it is closed.
  vh::NetworkSession net_;
  std::string address_;
  Answer answer_;
  Socket socket_;
  bool bound_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// Short waits: every case here answers at once or never.
const NatPmpGateway::Waits kWaits{500ms, 500ms, 200ms};

std::unique_ptr<NatPmpGateway> GatewayTo(const StandInRouter& router) {
  return std::make_unique<NatPmpGateway>(kWaits, router.address());
}

TEST(NatPmpGateway, MapsReadsTheAddressAndTakesBackItsForward) {
  StandInRouter router(41, Grant);
  ASSERT_TRUE(router.bound());
  auto gateway = GatewayTo(router);
  ASSERT_TRUE(gateway->Find());
  EXPECT_EQ(gateway->ExternalAddress(), "203.0.113.7");
  const Granted granted = gateway->Add({Protocol::Tcp, 8501}, 3600);
  EXPECT_TRUE(granted.ok);
  EXPECT_EQ(granted.leaseSeconds, 3600u);
  gateway->Remove({Protocol::Tcp, 8501});
  const auto requests = router.requests();
  // Four calls make three requests, because ExternalAddress reuses the answer Find received. Index
  // 0 is the address request, 1 the mapping, 2 the deletion.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].opcode, 2);
  EXPECT_EQ(requests[1].privatePort, 8501u);
  EXPECT_EQ(requests[1].publicPort, 8501u);
  EXPECT_EQ(requests[1].lifetime, 3600u);
  // Taking back: the same private port, lifetime 0.
  EXPECT_EQ(requests[2].opcode, 2);
  EXPECT_EQ(requests[2].privatePort, 8501u);
  EXPECT_EQ(requests[2].lifetime, 0u);
}

TEST(NatPmpGateway, AShorterLeaseIsTakenAsGranted) {
  StandInRouter router(42, [](const Request& r, const Bytes& raw) -> std::optional<Bytes> {
    if (r.opcode == 0) return Grant(r, raw);
    return Mapping(r.opcode, r.privatePort, r.publicPort, 120);
  });
  ASSERT_TRUE(router.bound());
  auto gateway = GatewayTo(router);
  ASSERT_TRUE(gateway->Find());
  // 3600 seconds were asked for and 120 granted. The caller must see 120, or it would count on a
  // forward that the router has already dropped.
  EXPECT_EQ(gateway->Add({Protocol::Udp, 8500}, 3600).leaseSeconds, 120u);
}

TEST(NatPmpGateway, AnotherOutsidePortIsNoUseAndIsGivenBack) {
  StandInRouter router(43, [](const Request& r, const Bytes& raw) -> std::optional<Bytes> {
    // The deletion has to be answered normally; only the mapping itself gets the wrong port, 8501
    // outside for 8500 inside.
    if (r.opcode == 0 || r.lifetime == 0) return Grant(r, raw);
    return Mapping(r.opcode, r.privatePort, r.publicPort + 1, r.lifetime);
  });
  ASSERT_TRUE(router.bound());
  auto gateway = GatewayTo(router);
  ASSERT_TRUE(gateway->Find());
  EXPECT_FALSE(gateway->Add({Protocol::Udp, 8500}, 3600).ok);
  const auto requests = router.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].lifetime, 0u);
  EXPECT_EQ(requests[2].privatePort, 8500u);
}

struct BadAnswer {
  int last;  // the stand-in's loopback address: each test may run beside the others
  const char* name;
  std::function<std::optional<Bytes>(const Request&)> reply;  // to the mapping request
};

class BadMappingAnswers : public ::testing::TestWithParam<BadAnswer> {};

// None of these is a forward, and none crashes or hangs.
TEST_P(BadMappingAnswers, AreNoForward) {
  const auto reply = GetParam().reply;
  StandInRouter router(GetParam().last, [reply](const Request& r, const Bytes& raw) {
    // The address request gets a good answer, so Find succeeds and the fault is met in Add alone.
    return r.opcode == 0 ? Grant(r, raw) : reply(r);
  });
  ASSERT_TRUE(router.bound());
  auto gateway = GatewayTo(router);
  ASSERT_TRUE(gateway->Find());
  EXPECT_FALSE(gateway->Add({Protocol::Tcp, 8501}, 3600).ok);
}

// The test adds a TCP port, so r.opcode is 2 in these answers and the fixed 0x82 in TooShort is
// the matching reply opcode. Silence ends through the short waits in kWaits.
INSTANTIATE_TEST_SUITE_P(
    FromRouters, BadMappingAnswers,
    ::testing::Values(
        BadAnswer{51, "Refused",
                  [](const Request& r) {
                    return Mapping(r.opcode, r.privatePort, r.publicPort, r.lifetime, 2);
                  }},
        BadAnswer{52, "OutOfResources",
                  [](const Request& r) {
                    return Mapping(r.opcode, r.privatePort, r.publicPort, r.lifetime, 4);
                  }},
        BadAnswer{
            53, "NoLifetime",
            [](const Request& r) { return Mapping(r.opcode, r.privatePort, r.publicPort, 0); }},
        BadAnswer{54, "TheOtherProtocol",
                  [](const Request& r) {
                    // Swaps the two protocols: 3 - 2 = 1, so a TCP request is answered as UDP.
                    return Mapping(3 - r.opcode, r.privatePort, r.publicPort, r.lifetime);
                  }},
        BadAnswer{55, "AnotherPrivatePort",
                  [](const Request& r) {
                    return Mapping(r.opcode, r.privatePort + 1, r.publicPort, r.lifetime);
                  }},
        BadAnswer{56, "TooShort", [](const Request&) { return Bytes("\x00\x82\x00", 3); }},
        BadAnswer{57, "WrongVersion",
                  [](const Request& r) {
                    Bytes b = Mapping(r.opcode, r.privatePort, r.publicPort, r.lifetime);
                    b[0] = 2;
                    return b;
                  }},
        BadAnswer{58, "Garbage", [](const Request&) { return Bytes(1024, '\xff'); }},
        BadAnswer{59, "Silence", [](const Request&) { return std::optional<Bytes>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressAnswer {
  int last;
  const char* name;
  std::optional<Bytes> reply;
  // What Find should return. A well-formed answer counts as a router even when its address is
  // useless; judging the address is left to ClassifyExternal.
  bool found;
};

class PublicAddressAnswers : public ::testing::TestWithParam<AddressAnswer> {};

// A router found only by a proper answer; an absurd address is never taken for a usable one.
TEST_P(PublicAddressAnswers, AreCheckedBeforeUse) {
  const auto reply = GetParam().reply;
  StandInRouter router(GetParam().last, [reply](const Request&, const Bytes&) { return reply; });
  ASSERT_TRUE(router.bound());
  auto gateway = GatewayTo(router);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(gateway->Find(), GetParam().found);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  if (GetParam().found) {
    EXPECT_NE(ClassifyExternal(gateway->ExternalAddress()), AddressKind::Public);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FromRouters, PublicAddressAnswers,
    ::testing::Values(AddressAnswer{71, "Zero", PublicAddress(0), true},
                      AddressAnswer{72, "Broadcast", PublicAddress(0xFFFFFFFF), true},
                      AddressAnswer{73, "Private", PublicAddress(0xC0A80101), true},
                      AddressAnswer{74, "Refused", PublicAddress(0xCB007107, 3), false},
                      AddressAnswer{75, "TooShort", Bytes("\x00\x80", 2), false},
                      AddressAnswer{76, "Garbage", Bytes(64, '\x80'), false},
                      AddressAnswer{77, "Silence", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vh::router
