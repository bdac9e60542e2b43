/*
 * Signs requests to a relay server with long-term credentials and decides what each answer means
 * for the request behind it. Until a challenge is taken key_ is empty and requests go out bare;
 * Challenged then stores realm, nonce and derived key together, and later signings use them. A
 * client signs, sends, checks the answer with Authentic and passes it to Settle, which runs one of
 * the request's callbacks or asks for another round. This state is shared by all requests signed
 * through one TurnAuth, so a challenge to one serves the rest.
 */
#include "lobby/turnauth.h"

#include <random>

namespace vh {

std::string TurnAuth::Sign(std::uint16_t method, const stun::TransactionId& id,
                           const Build& build) const {
  stun::Builder builder(method, stun::Class::kRequest, id);
  if (build) build(builder);
  if (!key_.empty()) {
    builder.Add(stun::kUsername, credentials_.username)
        .Add(stun::kRealm, realm_)
        .Add(stun::kNonce, nonce_);
  }
  return builder.Finish(key_, false);
}

void TurnAuth::Sign(TurnRequest& request) const {
  request.id = NewTransactionId();
  // Recorded at signing because the key may arrive while a bare request is under way: its 401 must
  // then count as a first challenge, not as a wrong password.
  request.signedWithKey = keyed();
  request.bytes = Sign(request.method, request.id, request.build);
}

TurnAuth::Settled TurnAuth::Settle(TurnRequest& request, const stun::Message& answer,
                                   const std::string& server) {
  if (answer.messageClass == stun::Class::kSuccess) {
    request.reply(answer);
    return Settled::kDone;
  }
  switch (Challenged(answer, request.signedWithKey, request.credentialRounds)) {
    case Verdict::kAgain:
      ++request.credentialRounds;
      return Settled::kAgain;
    case Verdict::kRefused:
      // Set before the callback runs, so that `failed` can already read refusal().
      refusal_ = answer.Error() ? answer.Error()->code : 401;
      request.failed(server + " refused the user name or password (" + TurnRefusal(answer) + ")");
      return Settled::kDone;
    case Verdict::kOther:
      break;
  }
  refusal_ = answer.Error() ? answer.Error()->code : 0;
  request.failed(server + " refused the " + TurnMethodName(request.method) + ": " +
                 TurnRefusal(answer));
  return Settled::kDone;
}

bool TurnAuth::Authentic(std::string_view bytes, const stun::Message& answer,
                         bool signedWithKey) const {
  return !signedWithKey || !answer.integrityAt || stun::CheckIntegrity(bytes, answer, key_);
}

TurnAuth::Verdict TurnAuth::Challenged(const stun::Message& answer, bool signedWithKey,
                                       int rounds) {
  const std::optional<stun::ErrorCode> error = answer.Error();
  const int code = error ? error->code : 0;
  if (code != 401 && code != 438) return Verdict::kOther;
  const std::optional<std::string> realm = answer.Text(stun::kRealm);
  const std::optional<std::string> nonce = answer.Text(stun::kNonce);
  // A second 401 for the same realm, signed with the key: the user name or password is wrong.
  const bool refused = code == 401 && signedWithKey && realm && *realm == realm_;
  // Leaves the stored realm, nonce and key as they were. With a bound of 2, a request is sent at
  // most three times: rounds 0 and 1 may go again, round 2 is refused.
  if (!realm || !nonce || refused || rounds >= kMaxCredentialRounds) return Verdict::kRefused;
  realm_ = *realm;
  nonce_ = *nonce;
  key_ = stun::LongTermKey(credentials_.username, realm_, credentials_.password);
  return Verdict::kAgain;
}

stun::TransactionId NewTransactionId() {
  static std::random_device source;
  stun::TransactionId id;
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const std::uint32_t word = source();
    // Low byte first: the word 0x11223344 fills 44 33 22 11.
    for (std::size_t j = 0; j < 4; ++j) id[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return id;
}

std::string TurnServerName(std::string_view address, std::uint16_t port) {
  return "the relay server " + std::string(address) + ":" + std::to_string(port);
}

std::chrono::seconds TurnRefreshIn(std::uint32_t lifetime) {
  // 600 s gives 540 and 100 s gives 50; both rules give 60 at 120 s, so there is no jump between
  // them.
  return std::chrono::seconds(lifetime >= 120 ? lifetime - 60 : lifetime / 2);
}

const char* TurnMethodName(std::uint16_t method) {
  switch (method) {
    case stun::kAllocate:
      return "Allocate";
    case stun::kRefresh:
      return "Refresh";
    case stun::kCreatePermission:
      return "CreatePermission";
    case stun::kChannelBind:
      return "ChannelBind";
    case stun::kConnect:
      return "Connect";
    case stun::kConnectionBind:
      return "ConnectionBind";
    default:
      return "request";
  }
}

std::string TurnRefusal(const stun::Message& message) {
  const std::optional<stun::ErrorCode> error = message.Error();
  if (!error) return "an error without a readable code";
  std::string reason;
  for (const char c : error->reason.substr(0, 80)) reason += (c >= 0x20 && c < 0x7F) ? c : '?';
  return std::to_string(error->code) + (reason.empty() ? "" : " " + reason);
}

std::string TurnSeconds(std::chrono::milliseconds wait) {
  // Cut to tenths, not rounded: 2590 ms gives 25 tenths and "2.5 s", 2000 ms gives "2 s".
  const auto tenths = wait.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  text += " s";
  return text;
}

}  // namespace vh
