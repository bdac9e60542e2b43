/*
 * Checks Sha1, Md5, HmacSha1 and Crc32 against published values, one table of message and expected
 * result per function. The three digests come back as byte arrays, which Hex turns into lower-case
 * text, so that a table can hold the digest as it is printed in the standards and a failure shows
 * both sides readably. Crc32 returns a number and is compared directly. The tests share nothing
 * but Hex and can run in any order.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

// N is deduced from the array, so the same helper serves the 16 bytes of MD5 and the 20 of SHA-1.
// The result has exactly 2 * N digits, leading zeros included.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    // High half first: 0xA9 gives 'a', then '9'. The bytes are unsigned, so the shift yields 0 to
    // 15 and stays inside kDigits.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// RFC 3174's four tests (the third and fourth repeated as there), and the empty message.
TEST(Sha1, GivesTheRfcValues) {
  const std::string million(1000000, 'a');
  std::string repeated;
  // Ten times 64 characters make 640 bytes, ten whole SHA-1 blocks. The million 'a' also end on a
  // block boundary (15625 * 64), so in both cases the padding needs a block of its own.
  for (int i = 0; i < 10; ++i)
    repeated += "0123456701234567012345670123456701234567012345670123456701234567";
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {repeated, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  // The label is cut to 40 characters, since a failure would otherwise print the message of a
  // million bytes.
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1(c.message)), c.digest) << c.message.substr(0, 40);
}

// RFC 1321's test suite (A.5).
TEST(Md5, GivesTheRfcValues) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Md5(c.message)), c.digest) << c.message;
}

// RFC 2202's seven HMAC-SHA1 cases: short and long keys (80 bytes, hashed first), binary data.
TEST(HmacSha1, GivesTheRfcValues) {
  // Keys and data are std::string because several are runs of one byte, built from a count, and
  // hold values from 0x80 up that are not text.
  const struct {
    std::string key;
    std::string data;
    const char* digest;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19",
                   25),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  int number = 1;
  for (const auto& c : cases) EXPECT_EQ(Hex(HmacSha1(c.key, c.data)), c.digest) << number++;
}

// The check value of CRC-32 (the nine digits), and the empty message.
TEST(Crc32, GivesTheCheckValue) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

}  // namespace
}  // namespace vh
