// The message digests a relay server's protocol asks for (STUN, RFC 8489): SHA-1 and HMAC-SHA1
// for MESSAGE-INTEGRITY, MD5 for the long-term credential's key, CRC-32 for FINGERPRINT. Plain
// C++ so that the Windows build and the tests without Qt have them too; none is used to keep a
// secret here beyond what the server's protocol itself does with them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vh {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Md5Digest = std::array<std::uint8_t, 16>;

Sha1Digest Sha1(std::string_view message);
Md5Digest Md5(std::string_view message);
// RFC 2104 with SHA-1: keys longer than its 64-byte block are hashed first.
Sha1Digest HmacSha1(std::string_view key, std::string_view message);
// The CRC-32 of ISO 3309 / ITU-T V.42 (zlib's, polynomial 0xEDB88320 reflected).
std::uint32_t Crc32(std::string_view message);

}  // namespace vh
