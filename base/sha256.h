// SHA-256 (FIPS 180-4): the digest that tells whether two players' map files are the same file.
// Plain C++ so the map checks run and are tested without Qt; about 5 ms a MiB here, so the host's
// largest map (16 MiB) is read and hashed in well under a second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(std::string_view bytes);
  // The digest of everything given; the object is spent afterwards.
  Digest Final();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
std::string HexOf(const Sha256::Digest& digest);

}  // namespace vh
