#include "router/natpmp.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/select.h>
#endif
#include <natpmp.h>

#include <algorithm>

#include "platform/netsession.h"
#include "router/address.h"

namespace vh::router {
namespace {

using Clock = std::chrono::steady_clock;

int ProtocolCode(Protocol p) {
  return p == Protocol::Tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
}

int ResponseType(Protocol p) {
  return p == Protocol::Tcp ? NATPMP_RESPTYPE_TCPPORTMAPPING : NATPMP_RESPTYPE_UDPPORTMAPPING;
}

// The sizes of complete answers: version, opcode, result, seconds since the router started, and
// the address, or the two ports and the lifetime.
constexpr std::size_t kPublicAddressAnswer = 12;
constexpr std::size_t kMappingAnswer = 16;

}  // namespace

struct NatPmpGateway::Session {
  NetworkSession net;
  natpmp_t handle{};
  bool open = false;
  ~Session() {
    if (open) closenatpmp(&handle);
  }

  // The answer to the request just sent, or its error, never waiting past `budget`: the
  // library's own retries would go on for a minute. `whole` is the size of a complete answer.
  int Await(natpmpresp_t& response, std::chrono::milliseconds budget, std::size_t whole) {
    const auto deadline = Clock::now() + budget;
    for (;;) {
      // Waiting first, then dropping what is too short, and only then letting the library read:
      // so a datagram is always looked at before the library takes it.
      WaitReadable(deadline);
      DropShortAnswers(whole);
      const int r = readnatpmpresponseorretry(&handle, &response);
      if (r != NATPMP_TRYAGAIN) return r;
      if (Clock::now() >= deadline) return NATPMP_TRYAGAIN;
    }
  }

 private:
  void WaitReadable(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    timeval wait{};
    getnatpmprequesttimeout(&handle, &wait);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto asked = std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec);
    const auto slice = std::clamp<std::chrono::microseconds>(
        std::min<std::chrono::microseconds>(left, asked), std::chrono::microseconds(1000),
        std::chrono::microseconds(250000));
    timeval tv{};
    tv.tv_sec = static_cast<long>(slice.count() / 1000000);
    tv.tv_usec = static_cast<long>(slice.count() % 1000000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle.s, &readable);
    select(handle.s + 1, &readable, nullptr, nullptr, &tv);
  }

  // libnatpmp takes an answer's fields without checking that the router sent them all: from a
  // short datagram it would read whatever its buffer held before, and could report a success
  // with an address nobody sent. Such a datagram is no answer; it is read and dropped here.
  void DropShortAnswers(std::size_t whole) {
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(handle.s, &readable);
      timeval now{};
      if (select(handle.s + 1, &readable, nullptr, nullptr, &now) <= 0) return;
      char peek[16];
      const int n = static_cast<int>(recv(handle.s, peek, sizeof peek, MSG_PEEK));
      if (n < 0 || static_cast<std::size_t>(n) >= whole) return;
      recv(handle.s, peek, sizeof peek, 0);
    }
  }
};

NatPmpGateway::NatPmpGateway() : NatPmpGateway(Waits{}, std::nullopt) {}

NatPmpGateway::NatPmpGateway(Waits waits, std::optional<std::string> gateway)
    : waits_(waits), forcedGateway_(std::move(gateway)) {}

NatPmpGateway::~NatPmpGateway() = default;

bool NatPmpGateway::Find() {
  session_ = std::make_unique<Session>();
  int force = 0;
  in_addr_t forced = 0;
  if (forcedGateway_) {
    const auto address = ParsePlainIPv4(*forcedGateway_);
    if (!address) return false;
    force = 1;
    forced = htonl(*address);
  }
  if (initnatpmp(&session_->handle, force, forced) < 0) return false;
  session_->open = true;
  if (sendpublicaddressrequest(&session_->handle) < 0) return false;
  natpmpresp_t response{};
  if (session_->Await(response, waits_.find, kPublicAddressAnswer) < 0) return false;
  if (response.type != NATPMP_RESPTYPE_PUBLICADDRESS) return false;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text)) return false;
  external_ = text;
  return true;
}

Granted NatPmpGateway::Add(Port port, std::uint32_t leaseSeconds) {
  if (!session_ || !session_->open) return {};
  if (sendnewportmappingrequest(&session_->handle, ProtocolCode(port.protocol), port.number,
                                port.number, leaseSeconds) < 0) {
    return {};
  }
  natpmpresp_t response{};
  if (session_->Await(response, waits_.add, kMappingAnswer) < 0) return {};
  if (response.type != ResponseType(port.protocol) ||
      response.pnu.newportmapping.privateport != port.number ||
      response.pnu.newportmapping.lifetime == 0) {
    return {};
  }
  if (response.pnu.newportmapping.mappedpublicport != port.number) {
    // Another outside port is no use: the others reach us on the fixed numbers. Give it back.
    Remove(port);
    return {};
  }
  return {true, response.pnu.newportmapping.lifetime};
}

void NatPmpGateway::Remove(Port port) {
  if (!session_ || !session_->open) return;
  // Lifetime 0 deletes; a router only ever deletes the asking machine's own forwards.
  if (sendnewportmappingrequest(&session_->handle, ProtocolCode(port.protocol), port.number, 0, 0) <
      0) {
    return;
  }
  natpmpresp_t response{};
  session_->Await(response, waits_.remove, kMappingAnswer);
}

}  // namespace vh::router
