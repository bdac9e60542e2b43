#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

// The reference vectors: key 00 01 .. 0f, the message the first n of 00 01 02 ..; the value as
// its eight bytes little-endian, as the reference code and OpenSSL's SIPHASH (size 8) print it.
TEST(SipHash24, GivesTheReferenceValues) {
  SipKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const struct {
    std::size_t length;
    const char* bytes;
  } cases[] = {
      {0, "310e0edd47db6f72"}, {1, "fd67dc93c539f874"},  {7, "37d1018bf50002ab"},
      {8, "6224939a79f5f593"}, {15, "e545be4961ca29a1"}, {63, "724506eb4c328a95"},
  };
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    std::uint64_t value = SipHash24(key, message);
    std::string hex;
    for (int i = 0; i < 8; ++i, value >>= 8) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[(value >> 4) & 0xF];
      hex += kDigits[value & 0xF];
    }
    EXPECT_EQ(hex, c.bytes) << c.length << " bytes";
  }
}

}  // namespace
}  // namespace vh
