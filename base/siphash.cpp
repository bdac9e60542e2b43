/*
 * Hashes a message under a 16-byte key to 64 bits. The key sets up State, Compress mixes in the
 * message one 8-byte word at a time, and the closing rounds fold the four state words into one.
 */
#include "base/siphash.h"

#include <cstddef>

namespace vh {
namespace {

constexpr std::uint64_t Rotate(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

// Built by shifts, so the host's byte order and the pointer's alignment don't matter. `n` is at
// most 8; 0 reads nothing and gives 0.
std::uint64_t LittleEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
  }
  void Compress(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t SipHash24(const SipKey& key, std::string_view message) {
  const std::uint64_t k0 = LittleEndian(key.data(), 8);
  const std::uint64_t k1 = LittleEndian(key.data() + 8, 8);
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // For 20 bytes this is 16: two full words, then a last word of 4 bytes with 20 in its top byte.
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Compress(LittleEndian(bytes + i, 8));
  // The last 0 to 7 bytes, and the message's length in the top byte.
  s.Compress(LittleEndian(bytes + whole, message.size() - whole) |
             (static_cast<std::uint64_t>(message.size() & 0xFF) << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vh
