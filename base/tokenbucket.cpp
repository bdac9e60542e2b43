#include "base/tokenbucket.h"

namespace vh {

TokenBucket::TokenBucket(std::int64_t perSecond, std::int64_t burst)
    : perSecond_(perSecond), full_(burst * kWhole), tokens_(full_) {}

bool TokenBucket::Take(std::chrono::nanoseconds now) {
  if (last_ && now > *last_) {
    const std::int64_t elapsed = (now - *last_).count();
    const std::int64_t room = full_ - tokens_;
    // Compared before multiplying: a long pause fills the bucket without overflowing.
    tokens_ = elapsed >= room / perSecond_ + 1 ? full_ : tokens_ + elapsed * perSecond_;
  }
  if (!last_ || now > *last_) last_ = now;
  if (tokens_ < kWhole) return false;
  tokens_ -= kWhole;
  return true;
}

}  // namespace vh
