// What the relay clients over TCP (turnclient.*) and over UDP (turnudp.*) share: when to refresh,
// the pieces of their lines, and the long-term credential round that a relay server asks of
// every request (RFC 8489 section 9.2): a first
// request goes unsigned, the server's 401 gives its realm and nonce, and every request after it
// carries USERNAME, REALM, NONCE and MESSAGE-INTEGRITY under MD5(user ":" realm ":" password); a
// 438 (stale nonce) gives a fresh nonce, which coturn does every 10 minutes by default. Plain C++.
//
// Neither the user name nor the password is ever in a line made here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lobby/stun.h"

namespace vh {

struct TurnCredentials {
  std::string username;
  std::string password;
};

// A request's attributes, added to a builder at each signing.
using TurnBuild = std::function<void(stun::Builder&)>;

// A request waiting for its answer, as both clients keep it.
struct TurnRequest {
  TurnRequest(std::uint16_t method, TurnBuild build,
              std::function<void(const stun::Message&)> reply,
              std::function<void(const std::string&)> failed)
      : method(method),
        build(std::move(build)),
        reply(std::move(reply)),
        failed(std::move(failed)) {}

  std::uint16_t method;
  TurnBuild build;
  std::function<void(const stun::Message&)> reply;  // the success
  std::function<void(const std::string&)> failed;   // a refusal, its line
  stun::TransactionId id{};
  std::string bytes;  // as signed last, for a retransmission
  int credentialRounds = 0;
  bool signedWithKey = false;
};

class TurnAuth {
 public:
  using Build = TurnBuild;

  explicit TurnAuth(TurnCredentials credentials) : credentials_(std::move(credentials)) {}

  // A request's bytes: `build` adds its attributes; signed once the server has said its realm.
  std::string Sign(std::uint16_t method, const stun::TransactionId& id, const Build& build) const;
  // `request` signed afresh: a new id (each signing is a request of its own), its bytes.
  void Sign(TurnRequest& request) const;
  // Whether requests are signed now (the server's realm and nonce known).
  bool keyed() const { return !key_.empty(); }
  // Whether an answer is the server's: one to a request signed with the key, if it carries
  // MESSAGE-INTEGRITY, must check under the key (RFC 8489 section 9.2.5); one that does not is
  // left unanswered, and its request times out.
  bool Authentic(std::string_view bytes, const stun::Message& answer, bool signedWithKey) const;

  enum class Settled {
    kDone,   // the success given to its reply, or a refusal's line (naming `server`) to its failed
    kAgain,  // a 401 or 438 whose realm and nonce are taken now: sign it and send it again
  };
  // An answer to `request` that Authentic took.
  Settled Settle(TurnRequest& request, const stun::Message& answer, const std::string& server);
  // The error code of the last refusal that failed a request (401 for a user name or password
  // the server does not take, 486 over the user's quota); 0 while there was none.
  int refusal() const { return refusal_; }

 private:
  enum class Verdict {
    kOther,    // another error than a 401 or 438
    kAgain,    // the realm and nonce taken from it
    kRefused,  // the user name or password refused, or the server asked `rounds` times already
  };
  Verdict Challenged(const stun::Message& answer, bool signedWithKey, int rounds);

  const TurnCredentials credentials_;
  std::string realm_;
  std::string nonce_;
  std::string key_;
  int refusal_ = 0;
};

// A request answered 401 or 438 is sent again with fresh credentials at most this often: a server
// that keeps asking is refusing.
inline constexpr int kMaxCredentialRounds = 2;

// A request's transaction id: 96 bits from the system's random source, which an off-path sender
// of forged answers cannot guess.
stun::TransactionId NewTransactionId();

// "the relay server 10.88.0.1:3478", as the clients' lines name the server.
std::string TurnServerName(std::string_view address, std::uint16_t port);

// When to refresh an allocation of `lifetime` seconds: a minute before it ends (half-way through
// one of under two minutes).
std::chrono::seconds TurnRefreshIn(std::uint32_t lifetime);

// The pieces of the clients' lines: a method's name ("Allocate"), an error answer's code and
// reason phrase ("486 Allocation Quota Reached", kept to printable ASCII and 80 characters), a
// bound in seconds ("2 s", "2.5 s").
const char* TurnMethodName(std::uint16_t method);
std::string TurnRefusal(const stun::Message& message);
std::string TurnSeconds(std::chrono::milliseconds wait);

}  // namespace vh
