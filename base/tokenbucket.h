// A token bucket: what keeps a flood from outside to a rate the program can bear, without holding
// back the traffic it is there for. Events may come `burst` at once, and `perSecond` on average
// after that; an event over the limit is refused, never queued (the caller drops it).
//
// Its users, each with its figures where it is made:
// - the host's relay of the game's traffic, one bucket per player (tunnel::RelayGate, 1000 a
//   second, bursts of 500): a game sends about 30 datagrams a second to each of 7 others, 210;
// - the answers to searches for lobbies on the local network (AnswerBudget, 20 a second, bursts
//   of 10): a searching program asks once a second, and a flood of queries, perhaps with forged
//   senders, gets at most 20 answers of at most 94 bytes a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vh {

class TokenBucket {
 public:
  // Full at the start: the first `burst` events pass at once. `perSecond` is above 0.
  TokenBucket(std::int64_t perSecond, std::int64_t burst);

  // Takes one event's token at `now`, the time on a monotonic clock from any origin, the same for
  // every call. A time before that of an earlier call counts as that call's: a clock that goes
  // back gives nothing extra, and takes nothing away.
  bool Take(std::chrono::nanoseconds now);

 private:
  // Tokens in billionths of an event: a nanosecond adds perSecond_ of them, so no fraction is
  // lost between two close calls, and no rounding makes a refill of one whole token come short.
  static constexpr std::int64_t kWhole = 1'000'000'000;
  std::int64_t perSecond_;
  std::int64_t full_;
  std::int64_t tokens_;
  std::optional<std::chrono::nanoseconds> last_;
};

}  // namespace vh
