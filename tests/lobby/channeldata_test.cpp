/*
 * Checks the framing of relayed game data: a four-byte header of channel and length, then the
 * payload. Valid datagrams are built or written out by hand and parsed back, and malformed ones
 * must be refused with an exact reason. The header helper can state any channel and length,
 * whether or not they fit the body, which is what the refusal cases rely on.
 */
#include <gtest/gtest.h>

#include <string>

#include "lobby/stun.h"

namespace vh::stun {
namespace {

// Both numbers go high byte first: channel 0x4001 with length 10 gives the bytes 40 01 00 0A.
std::string Header(std::uint16_t channel, std::uint16_t length) {
  return {static_cast<char>(channel >> 8), static_cast<char>(channel & 0xFF),
          static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

TEST(ChannelData, BuiltUnpaddedAndReadBack) {
  // Five control bytes and the five of " game" make 10, not a multiple of 4, so any padding added
  // by the builder would show.
  const std::string payload = "\x01\x02\x03\x04\x05 game";
  const std::string bytes = ChannelData(0x4001, payload);
  EXPECT_EQ(bytes, Header(0x4001, 10) + payload);
  EXPECT_TRUE(IsChannelData(bytes));
  std::string why;
  const std::optional<ChannelMessage> read = ParseChannelData(bytes, &why);
  ASSERT_TRUE(read.has_value()) << why;
  EXPECT_EQ(read->channel, 0x4001);
  EXPECT_EQ(read->payload, payload);
  // The payload is read in place, inside the datagram given.
  EXPECT_EQ(read->payload.data(), bytes.data() + kChannelHeaderSize);
}

// The top two bits of the first byte decide: 01, that is 0x40 to 0x7f, means ChannelData. One byte
// is therefore enough, and a true answer does not promise that the parse will succeed.
TEST(ChannelData, TellsChannelDataFromStun) {
  EXPECT_FALSE(IsChannelData(""));
  // The length is given because a plain literal would end at its leading zero byte.
  EXPECT_FALSE(IsChannelData(std::string("\x00\x01", 2)));  // a Binding request
  EXPECT_FALSE(IsChannelData("\x01\x17"));                  // a Data indication
  EXPECT_TRUE(IsChannelData("\x40"));
  EXPECT_TRUE(IsChannelData("\x7f\xff"));  // 01 bits, though no channel: the parse refuses it
  EXPECT_FALSE(IsChannelData("\x80"));
  EXPECT_FALSE(IsChannelData("\xff"));
}

TEST(ChannelData, TakesWhatAServerMaySend) {
  // The length field counts the payload alone. A length of 5 may be followed by 3 bytes of padding
  // to reach 8, and those must not turn up in the payload.
  const struct {
    const char* name;
    std::string datagram;
    std::uint16_t channel;
    std::size_t payload;
  } cases[] = {
      {"the first channel, empty", Header(0x4000, 0), 0x4000, 0},
      {"the last channel", Header(0x4fff, 3) + "abc", 0x4fff, 3},
      {"padded to 4 bytes", Header(0x4002, 5) + "hello" + std::string(3, '\0'), 0x4002, 5},
      {"padded by one byte", Header(0x4002, 3) + "abc" + std::string(1, '\0'), 0x4002, 3},
      {"the largest payload", Header(0x4003, 1500) + std::string(1500, 'x'), 0x4003, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<ChannelMessage> read = ParseChannelData(c.datagram, &why);
    ASSERT_TRUE(read.has_value()) << why;
    EXPECT_EQ(read->channel, c.channel);
    EXPECT_EQ(read->payload.size(), c.payload);
  }
}

TEST(ChannelData, RefusesCutOversizedAndLyingDatagrams) {
  // Padding only fills up to the next multiple of 4, so a length of 4 or 0 allows no extra byte at
  // all. The 65535 case has an empty body yet is refused for its size, so the upper limit is
  // checked before the length is compared with what arrived.
  const struct {
    const char* name;
    std::string datagram;
    const char* why;
  } cases[] = {
      {"empty", "", "shorter than a ChannelData header"},
      {"one byte", "\x40", "shorter than a ChannelData header"},
      {"three bytes", std::string("\x40\x00\x00", 3), "shorter than a ChannelData header"},
      {"a length past the end", Header(0x4000, 10) + "abc",
       "its length says 10 bytes, there are 3"},
      {"a length of 65535 on an empty body", Header(0x4000, 0xffff),
       "a ChannelData of 65535 bytes"},
      {"over the largest payload", Header(0x4000, 1501) + std::string(1501, 'x'),
       "a ChannelData of 1501 bytes"},
      {"a length one short of a payload of 5", Header(0x4000, 4) + "abcde",
       "its length says 4 bytes, there are 5, more than its padding"},
      {"more than the padding after it", Header(0x4000, 4) + "abcd" + std::string(4, '\0'),
       "its length says 4 bytes, there are 8, more than its padding"},
      {"a length of 0 before a payload", Header(0x4000, 0) + "abcd",
       "its length says 0 bytes, there are 4, more than its padding"},
      {"a channel below the range", Header(0x3fff, 0),
       "channel 0x3fff, not one of 0x4000 to 0x4fff"},
      {"a reserved channel", Header(0x5000, 0), "channel 0x5000, not one of 0x4000 to 0x4fff"},
      {"the last reserved channel", Header(0x7fff, 1) + "x",
       "channel 0x7fff, not one of 0x4000 to 0x4fff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(ParseChannelData(c.datagram, &why).has_value());
    // The wording is compared in full, so changing a message in the parser means changing it here.
    EXPECT_EQ(why, c.why);
  }
}

TEST(ChannelData, NeverReadsPastTheDatagram) {
  // Every cut of a padded datagram, each a copy of its own so that a read past its end is one
  // past an allocation (the sanitizer build catches it): whole, or refused.
  const std::string whole = Header(0x4005, 9) + "123456789" + std::string(3, '\0');
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string cut = whole.substr(0, size);
    // A caller that does not want the reason may pass null, even when the datagram is refused.
    const std::optional<ChannelMessage> read = ParseChannelData(cut, nullptr);
    // Header 4 plus payload 9 is 13. Cuts of 13 to 16 bytes hold the whole payload with 0 to 3
    // bytes of padding, so missing padding is no error; at 12 the last digit is gone.
    EXPECT_EQ(read.has_value(), size >= 13);
    if (read) {
      EXPECT_EQ(read->payload, "123456789");
    }
  }
}

}  // namespace
}  // namespace vh::stun
