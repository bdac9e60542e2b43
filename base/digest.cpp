/*
 * Computes SHA-1, MD5, HMAC-SHA1 and CRC-32 over byte strings already in memory. SHA-1 and MD5
 * share one path: Padded copies the message and fills it to a multiple of 64 bytes, each block is
 * mixed into the running words h, and those words are written out as the digest. They differ in
 * byte order, for the length field as for the words: SHA-1 puts the most significant byte first,
 * MD5 the least. HmacSha1 chains Sha1 calls, while Crc32 stands alone. No state outlives a call.
 */
#include "base/digest.h"

#include <cstring>
#include <iterator>
#include <string>

namespace vh {
namespace {

// `bits` must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Goes through an unsigned byte because char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and overwrite the other bytes of the word being built.
std::uint8_t Byte(std::string_view message, std::size_t i) {
  return static_cast<std::uint8_t>(message[i]);
}

// The message padded as both digests pad it: 0x80, zeros up to 56 bytes modulo 64, then the
// length in bits as 8 bytes, most significant first (SHA-1) or least (MD5).
std::string Padded(std::string_view message, bool bigEndianLength) {
  std::string padded(message);
  // A 3-byte message gets 52 zeros and ends at 64 bytes. One of 56 bytes already stands at 57
  // after this byte, so its zeros run on to 120 and the result is 128 bytes, two blocks.
  padded.push_back(static_cast<char>(0x80));
  while (padded.size() % 64 != 56) padded.push_back('\0');
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // For 3 bytes, 24 bits, the value 0x18 lands in the last of the eight bytes when big-endian
    // and in the first when little-endian.
    const int shift = bigEndianLength ? 56 - 8 * i : 8 * i;
    padded.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
  return padded;
}

}  // namespace

Sha1Digest Sha1(std::string_view message) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const std::string padded = Padded(message, true);
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const std::size_t at = block + 4 * i;
      w[i] = (std::uint32_t{Byte(padded, at)} << 24) | (std::uint32_t{Byte(padded, at + 1)} << 16) |
             (std::uint32_t{Byte(padded, at + 2)} << 8) | Byte(padded, at + 3);
    }
    // Must run upwards: from i = 19 on, w[i - 3] is itself a word this loop has made.
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Taken before the shift below, since it needs the old values of all five words.
      const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    // The block's result is added to h, not stored over it, so each block's outcome depends on all
    // blocks before it. Sums wrap modulo 2^32.
    const std::uint32_t worked[] = {a, b, c, d, e};
    for (std::size_t i = 0; i < std::size(worked); ++i) h[i] += worked[i];
  }
  Sha1Digest digest{};
  // Byte i comes from word i / 4, high byte first: byte 5 is h[1] >> 16.
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

Md5Digest Md5(std::string_view message) {
  // RFC 1321's per-round shifts and its table of floor(abs(sin(i + 1)) * 2^32).
  static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                     5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                     4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                     6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  static constexpr std::uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::string padded = Padded(message, false);
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      const std::size_t at = block + 4 * i;
      m[i] = Byte(padded, at) | (std::uint32_t{Byte(padded, at + 1)} << 8) |
             (std::uint32_t{Byte(padded, at + 2)} << 16) |
             (std::uint32_t{Byte(padded, at + 3)} << 24);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // Each round of 16 steps reads every message word once, in its own order. Here i = 16
        // gives 81 % 16 = 1, then 6, 11, 0; the multipliers 5, 3 and 7 are odd, so no index
        // repeats within a round.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // Uses the old a, b and the f made from them, so it has to precede the shift of the four
      // words.
      const std::uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    const std::uint32_t worked[] = {a, b, c, d};
    for (std::size_t i = 0; i < std::size(worked); ++i) h[i] += worked[i];
  }
  Md5Digest digest{};
  // Low byte first, unlike SHA-1: byte 5 is h[1] >> 8.
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return digest;
}

Sha1Digest HmacSha1(std::string_view key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  std::string block(kBlock, '\0');
  // A key of exactly 64 bytes is used as it is. A hashed key fills 20 bytes and a short one its
  // own length; the zeros already in `block` make up the rest.
  if (key.size() > kBlock) {
    const Sha1Digest hashed = Sha1(key);
    std::memcpy(block.data(), hashed.data(), hashed.size());
  } else {
    std::memcpy(block.data(), key.data(), key.size());
  }
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  inner.append(message);
  const Sha1Digest innerDigest = Sha1(inner);
  // The inner digest goes in as its 20 raw bytes, not as hexadecimal text.
  outer.append(reinterpret_cast<const char*>(innerDigest.data()), innerDigest.size());
  return Sha1(outer);
}

std::uint32_t Crc32(std::string_view message) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : message) {
    crc ^= static_cast<std::uint8_t>(c);
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  // The final inversion undoes the starting value for an empty message, whose CRC is 0.
  return ~crc;
}

}  // namespace vh
