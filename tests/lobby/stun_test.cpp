/*
 * Exercises the STUN codec from end to end: parsing, building, integrity checks, stream framing
 * and address text. Published RFC 5769 samples, decoded from hex once at start-up, serve as fixed
 * ground truth; the other inputs come from Builder, often patched afterwards, or from a seeded
 * generator. Messages expected to be well-formed go through MustParse, while tests of refusal call
 * Parse directly. CheckIntegrity always gets the raw bytes beside the parsed message, since the
 * digest is computed over the wire form.
 */
#include "lobby/stun.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vh::stun {
namespace {

// Collects one hex digit at a time and emits a byte for each pair, so "2b" becomes 2 * 16 + 11 =
// 43. Only lower-case digits count: an upper-case one would be skipped like a blank. A digit left
// without a partner at the end is dropped.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  // The pending first digit of a pair, or -1 when none is waiting. It outlives skipped characters,
  // so blanks may even split a pair.
  int high = -1;
  for (const char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      continue;  // blanks between groups
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// RFC 5769's samples, byte for byte.
const std::string kRequest = FromHex(
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c 69656e74"
    "00240004 6e0001ff 80290008 932ff9b1 51263b36 00060009 6576746a 3a683676 59202020"
    "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2 80280004 e57a3bcf");
const std::string kIpv4Response = FromHex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200008 0001a147 e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    "80280004 c07d4c96");
const std::string kIpv6Response = FromHex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1"
    "1784c97c 8292c275 bfe3ed41 80280004 c8fb0b4c");
// Its attributes fill 24 + 32 + 16 + 24 = 96 bytes, the 0x0060 in the header. It ends with the
// integrity attribute and carries no fingerprint, unlike the three samples above.
const std::string kLongTermRequest = FromHex(
    "00010060 2112a442 78ad3433 c6ad72c0 29da412e 00060012 e3839ee3 8388e383 aae38383"
    "e382afe3 82b90000 0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679"
    "36347341 0014000b 6578616d 706c652e 6f726700 00080014 f6702465 6dd64a3e 02b8e071"
    "2e85c9a2 8ca89666");
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// The user name in UTF-8 (six katakana), the password after SASLprep, as RFC 5769 gives them.
const std::string kLongTermUser = FromHex("e3839ee38388e383aae38383e382afe382b9");
// Must stay below kLongTermUser: globals in one source file are initialised in the order they are
// defined, and this one reads that string.
const std::string kLongTermKey = LongTermKey(kLongTermUser, "example.org", "TheMatrIX");

// Parses bytes that are expected to be valid. On refusal it records a failure with the parser's
// reason and hands back a default Message, so the calling test goes on rather than stopping here.
Message MustParse(const std::string& bytes) {
  std::string why;
  const std::optional<Message> message = Parse(bytes, &why);
  EXPECT_TRUE(message.has_value()) << why;
  return message.value_or(Message{});
}

TEST(Stun, ReadsTheRfcSamples) {
  const struct {
    const char* name;
    // Refers to the file-level sample strings, which outlive this table; the key beside it is an
    // owned copy.
    const std::string& bytes;
    std::string key;
    Class messageClass;
    bool fingerprint;
  } cases[] = {
      {"request", kRequest, kShortTermPassword, Class::kRequest, true},
      {"IPv4 response", kIpv4Response, kShortTermPassword, Class::kSuccess, true},
      {"IPv6 response", kIpv6Response, kShortTermPassword, Class::kSuccess, true},
      {"long-term request", kLongTermRequest, kLongTermKey, Class::kRequest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Message message = MustParse(c.bytes);
    EXPECT_EQ(message.method, kBinding);
    EXPECT_EQ(message.messageClass, c.messageClass);
    EXPECT_EQ(message.fingerprint, c.fingerprint);
    EXPECT_TRUE(CheckIntegrity(c.bytes, message, c.key));
    // The same bytes under a slightly different key must fail, which shows that the check really
    // depends on the key and does not merely find an integrity attribute.
    EXPECT_FALSE(CheckIntegrity(c.bytes, message, c.key + "x"));
  }
  EXPECT_EQ(MustParse(kRequest).Text(kUsername), "evtj:h6vY");
  EXPECT_EQ(MustParse(kRequest).Text(kSoftware), "STUN test client");
  const std::optional<Address> mapped = MustParse(kIpv4Response).XorAddress(kXorMappedAddress);
  ASSERT_TRUE(mapped);
  // Traced from the sample: the port a147 XOR 2112, the cookie's top half, is 8055, or 32853. The
  // address e112a643 XOR 2112a442 is c0000201, or 192.0.2.1.
  EXPECT_EQ(ToString(*mapped), "192.0.2.1:32853");
  // The IPv6 address is there, but this program reads IPv4 only.
  EXPECT_FALSE(MustParse(kIpv6Response).XorAddress(kXorMappedAddress));
  const Message longTerm = MustParse(kLongTermRequest);
  EXPECT_EQ(longTerm.Text(kUsername), kLongTermUser);
  EXPECT_EQ(longTerm.Text(kNonce), "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(longTerm.Text(kRealm), "example.org");
}

// Compares whole messages byte for byte, so attribute order, zero padding (the 18-byte user name
// takes 20), the header length and the digest all have to match. The order of the Add calls is
// therefore part of the test.
TEST(Stun, BuildsTheLongTermSample) {
  TransactionId id;
  const std::string header = FromHex("78ad3433 c6ad72c0 29da412e");
  std::copy(header.begin(), header.end(), id.begin());
  const std::string built = Builder(kBinding, Class::kRequest, id)
                                .Add(kUsername, kLongTermUser)
                                .Add(kNonce, "f//499k954d6OL34oL9FSTvy64sA")
                                .Add(kRealm, "example.org")
                                .Finish(kLongTermKey, false);
  EXPECT_EQ(built, kLongTermRequest);
}

TEST(Stun, ReadsWhatItBuilds) {
  const TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Addresses are held as a plain number with the first octet highest: 0x0A580001 is 10.88.0.1.
  const Address peer{0x0A580001, 49152};
  const std::string bytes = Builder(kConnectionAttempt, Class::kIndication, id)
                                .AddXorAddress(kXorPeerAddress, peer)
                                .AddUint32(kConnectionId, 0xDEADBEEF)
                                .AddRequestedTransport(kTransportTcp)
                                .AddErrorCode(508, "Cannot create socket")
                                .Finish("key", true);
  const Message message = MustParse(bytes);
  EXPECT_EQ(message.method, kConnectionAttempt);
  EXPECT_EQ(message.messageClass, Class::kIndication);
  EXPECT_EQ(message.id, id);
  EXPECT_EQ(message.XorAddress(kXorPeerAddress), peer);
  EXPECT_EQ(message.Uint32(kConnectionId), 0xDEADBEEFu);
  // The protocol number sits in the top byte of the four-byte value and the other three are zero,
  // so TCP, number 6, reads as 0x06000000.
  EXPECT_EQ(message.Uint32(kRequestedTransport), 0x06000000u);
  ASSERT_TRUE(message.Error());
  EXPECT_EQ(message.Error()->code, 508);
  EXPECT_EQ(message.Error()->reason, "Cannot create socket");
  EXPECT_TRUE(message.fingerprint);
  EXPECT_TRUE(CheckIntegrity(bytes, message, "key"));
}

// The two class bits are not adjacent: they sit at 0x0010 and 0x0100, among the method bits. For
// example, method 0x00B with the error class sets both, giving 0x011B, while an indication sets
// only 0x0010, so method 0x00C gives 0x001C. Each row is checked in both directions, through
// MessageType and through a parse of a built message.
TEST(Stun, MessageTypesAreTheProtocolsNumbers) {
  const struct {
    std::uint16_t method;
    Class messageClass;
    std::uint16_t type;
  } cases[] = {
      {kBinding, Class::kRequest, 0x0001},
      {kBinding, Class::kSuccess, 0x0101},
      {kAllocate, Class::kRequest, 0x0003},
      {kAllocate, Class::kSuccess, 0x0103},
      {kAllocate, Class::kError, 0x0113},
      {kRefresh, Class::kRequest, 0x0004},
      {kCreatePermission, Class::kRequest, 0x0008},
      {kConnect, Class::kRequest, 0x000A},
      {kConnectionBind, Class::kSuccess, 0x010B},
      {kConnectionAttempt, Class::kIndication, 0x001C},
      {kConnectionBind, Class::kError, 0x011B},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageType(c.method, c.messageClass), c.type) << c.method;
    TransactionId id{};
    const Message read = MustParse(Builder(c.method, c.messageClass, id).Finish("", false));
    EXPECT_EQ(read.method, c.method);
    EXPECT_EQ(read.messageClass, c.messageClass);
  }
}

// What a broken or hostile server may send: each is refused, with a reason.
TEST(Stun, RefusesBrokenMessages) {
  const TransactionId id{};
  const std::string empty = Builder(kAllocate, Class::kSuccess, id).Finish("", false);
  // Overwrites bytes in place without changing the length. A bare literal converts to a view that
  // ends at its first zero byte, so patches that begin with zero are built as std::string with an
  // explicit count.
  const auto with = [&](std::string bytes, std::size_t at, std::string_view patch) {
    bytes.replace(at, patch.size(), patch);
    return bytes;
  };
  const std::string lifetime =
      Builder(kAllocate, Class::kSuccess, id).AddUint32(kLifetime, 600).Finish("", false);
  const std::string fingerprinted =
      Builder(kAllocate, Class::kSuccess, id).AddUint32(kLifetime, 600).Finish("", true);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"a header cut short", empty.substr(0, 19)},
      {"first bits set", with(empty, 0, "\x80")},
      {"first bits set (channel data)", with(empty, 0, "\x40")},
      {"no magic cookie", with(empty, 4, "\x21\x12\xa4\x43")},
      {"a length not a multiple of 4", with(lifetime, 2, std::string("\x00\x07", 2))},
      {"a length past the bytes", with(lifetime, 2, std::string("\x00\x0c", 2))},
      {"a length short of the bytes", with(lifetime, 2, std::string("\x00\x04", 2))},
      {"an attribute past the end", with(lifetime, 22, std::string("\x00\x05", 2))},
      {"an attribute of 65535 bytes", with(lifetime, 22, "\xff\xff")},
      {"oversized", with(empty + std::string(4096, '\0'), 2, "\x10\x00")},
      {"a wrong fingerprint", with(fingerprinted, fingerprinted.size() - 1, "\x01")},
      {"a fingerprint of 8 bytes",
       Builder(kAllocate, Class::kSuccess, id).Add(kFingerprint, "12345678").Finish("", false)},
      {"bytes after the fingerprint",
       with(fingerprinted + std::string("\x00\x0d\x00\x00", 4), 2, std::string("\x00\x14", 2))},
      {"a message integrity of 19 bytes", Builder(kAllocate, Class::kSuccess, id)
                                              .Add(kMessageIntegrity, std::string(19, 'x'))
                                              .Finish("", false)},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(Parse(c.bytes, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

// Values of the wrong size are absent to the getters, never read past.
TEST(Stun, GettersRefuseValuesOfTheWrongSize) {
  const TransactionId id{};
  const struct {
    const char* name;
    std::uint16_t type;
    std::string value;
  } cases[] = {
      {"address of 7 bytes", kXorRelayedAddress, std::string("\x00\x01\x00\x00\x00\x00\x00", 7)},
      {"address of 9 bytes", kXorRelayedAddress, std::string(9, '\x01')},
      {"address of family 3", kXorRelayedAddress,
       std::string("\x00\x03\x00\x00\x00\x00\x00\x00", 8)},
      {"lifetime of 3 bytes", kLifetime, "abc"},
      {"lifetime of 8 bytes", kLifetime, "abcdefgh"},
      {"error of 3 bytes", kErrorCode, std::string("\x00\x00\x04", 3)},
      {"error of class 7", kErrorCode, std::string("\x00\x00\x07\x00", 4)},
      {"error of class 2", kErrorCode, std::string("\x00\x00\x02\x00", 4)},
      {"error number 100", kErrorCode, std::string("\x00\x00\x04\x64", 4)},
  };
  for (const auto& c : cases) {
    const Message message =
        MustParse(Builder(kAllocate, Class::kError, id).Add(c.type, c.value).Finish("", false));
    if (c.type == kXorRelayedAddress) {
      EXPECT_FALSE(message.XorAddress(c.type)) << c.name;
    } else if (c.type == kLifetime) {
      EXPECT_FALSE(message.Uint32(c.type)) << c.name;
    } else {
      EXPECT_FALSE(message.Error()) << c.name;
    }
  }
}

// Every cut of every sample is refused; every single changed byte is refused or, where the
// message still reads, fails its integrity whenever the byte is one that integrity covers.
TEST(Stun, SurvivesEveryCutAndEveryChangedByte) {
  const struct {
    const std::string& bytes;
    std::string key;
  } samples[] = {{kRequest, kShortTermPassword},
                 {kIpv4Response, kShortTermPassword},
                 {kIpv6Response, kShortTermPassword},
                 {kLongTermRequest, kLongTermKey}};
  for (const auto& sample : samples) {
    const Message original = MustParse(sample.bytes);
    // The offset at which the integrity attribute starts; the digest covers what lies before it.
    const std::size_t covered = *original.integrityAt;
    for (std::size_t cut = 0; cut < sample.bytes.size(); ++cut)
      EXPECT_FALSE(Parse(sample.bytes.substr(0, cut), nullptr)) << cut;
    for (std::size_t at = 0; at < sample.bytes.size(); ++at) {
      // Flips the lowest bit, the highest bit and all eight bits. None of the masks is zero, so
      // the byte always differs from the original.
      for (const int flip : {0x01, 0x80, 0xFF}) {
        std::string changed = sample.bytes;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        const std::optional<Message> message = Parse(changed, nullptr);
        // The 24 bytes are the integrity attribute itself: 4 of header and 20 of digest. In
        // kRequest it fills bytes 76 to 99, and the fingerprint after it is outside the digest. A
        // changed attribute type can leave a readable message with no integrity attribute, hence
        // the last condition.
        if (message && at < covered + 24 && message->integrityAt) {
          EXPECT_FALSE(CheckIntegrity(changed, *message, sample.key)) << at << " ^ " << flip;
        }
      }
    }
  }
}

// Random bytes and random attribute soups, under a fixed seed: read or refused, never a crash
// (the sanitizer build runs this too).
TEST(Stun, SurvivesRandomBytes) {
  // The standard fixes this generator's output for a given seed, so a failing round can be
  // repeated.
  std::mt19937 random(8656);
  int read = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    if (round % 2 == 0) {
      bytes.resize(random() % 200);
      for (char& c : bytes) c = static_cast<char>(random());
    } else {
      // A valid header, then attributes of random types and lengths, some of them lying.
      TransactionId id{};
      bytes = Builder(kAllocate, Class::kSuccess, id).Finish("", false);
      const int count = static_cast<int>(random() % 6);
      for (int i = 0; i < count; ++i) {
        const std::uint16_t types[] = {kXorRelayedAddress, kLifetime,    kErrorCode,
                                       kMessageIntegrity,  kFingerprint, kNonce};
        const std::uint16_t type = types[random() % 6];
        const std::size_t length = random() % 24;
        bytes.push_back(static_cast<char>(type >> 8));
        bytes.push_back(static_cast<char>(type));
        bytes.push_back('\0');
        // About one attribute in eight declares a random length of up to 255, whatever number of
        // bytes really follows; the rest declare the true one.
        bytes.push_back(static_cast<char>(random() % 8 == 0 ? random() : length));
        // Rounds the value up to a multiple of 4, as the format requires: a length of 5 is
        // followed by 8 bytes.
        for (std::size_t j = 0; j < ((length + 3) & ~std::size_t{3}); ++j)
          bytes.push_back(static_cast<char>(random()));
      }
      // Writes the true total into the header, so that a soup is not refused for its header length
      // and the parser gets as far as the attributes.
      const std::size_t length = bytes.size() - kHeaderSize;
      bytes[2] = static_cast<char>(length >> 8);
      bytes[3] = static_cast<char>(length);
    }
    const std::optional<Message> message = Parse(bytes, nullptr);
    if (!message) continue;
    ++read;
    // The results are ignored on purpose: the point is that the getters and the integrity check
    // run over whatever the parser let through.
    message->XorAddress(kXorRelayedAddress);
    message->Uint32(kLifetime);
    message->Error();
    CheckIntegrity(bytes, *message, "key");
  }
  EXPECT_GT(read, 1000);  // the soups are mostly well-formed, so the attribute loop is exercised
}

// A stream of two messages, cut anywhere: whole messages only, in order.
TEST(Stun, FramesAStreamCutAnywhere) {
  const std::string stream = kIpv4Response + kLongTermRequest;
  // The cut runs up to and including the full size, so both an empty first piece and an empty
  // second piece are tried.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string buffer = stream.substr(0, cut);
    std::vector<std::size_t> sizes;
    for (;;) {
      const Frame frame = NextFrame(buffer);
      ASSERT_NE(frame.kind, Frame::kBroken) << cut << ": " << frame.why;
      if (frame.kind == Frame::kIncomplete) {
        // Once the length is there, what the whole message needs: a reader that takes no byte
        // of what follows it (the peer's, on a bound connection) waits for exactly that much.
        const std::size_t next = sizes.empty() ? kIpv4Response.size() : kLongTermRequest.size();
        // The length field ends at byte 4, so with fewer bytes the size is still unknown and
        // reported as 0. The samples are 80 and 116 bytes long: a cut at 83 leaves 3 bytes and
        // size 0, a cut at 84 leaves 4 and size 116.
        EXPECT_EQ(frame.size, buffer.size() >= 4 ? next : 0) << cut;
        break;
      }
      sizes.push_back(frame.size);
      buffer.erase(0, frame.size);
    }
    // The rest of the stream arrives behind whatever the first loop left over, and sizes keeps
    // counting across both loops.
    buffer += stream.substr(cut);
    while (NextFrame(buffer).kind == Frame::kComplete) {
      sizes.push_back(NextFrame(buffer).size);
      buffer.erase(0, sizes.back());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kIpv4Response.size(), kLongTermRequest.size()}))
        << cut;
    EXPECT_TRUE(buffer.empty());
  }
  // Four bytes are enough to refuse a message by its length, without waiting for the cookie or the
  // body.
  EXPECT_EQ(NextFrame("\x01\x01\x10\x04").kind, Frame::kBroken);  // 4,116 bytes: too big
  // The cookie's last byte is 0x41 instead of 0x42, and eight bytes suffice to see it.
  EXPECT_EQ(NextFrame(std::string("\x01\x01\x00\x00\x21\x12\xa4\x41", 8)).kind, Frame::kBroken);
  // An answer in another protocol: 'H' is 0x48, and its 0x40 bit must be clear in a STUN message.
  EXPECT_EQ(NextFrame("HTTP/1.1 400").kind, Frame::kBroken);
}

TEST(Stun, AddressesReadBackAsWritten) {
  EXPECT_EQ(ParseAddress(ToString({0x0A58000B, 49152})), (Address{0x0A58000B, 49152}));
  EXPECT_EQ(ParseAddress("10.88.0.11:1"), (Address{0x0A58000B, 1}));
  EXPECT_EQ(ParseAddress("255.255.255.255:65535"), (Address{0xFFFFFFFF, 65535}));
  // The port must be plain digits from 1 to 65535, running to the end of the text. Signs, blanks
  // and long runs of leading zeros are refused although common number parsers accept them, and
  // host names are not looked up.
  for (const char* broken :
       {"", "10.88.0.11", "10.88.0.11:", ":3478", "10.88.0.11:0", "10.88.0.11:65536",
        "10.88.0.11:3478x", "10.88.0.11:+3478", "10.88.0.11: 3478", "10.88.0.11:000003478",
        "10.88.0:3478", "host:3478"}) {
    EXPECT_FALSE(ParseAddress(broken).has_value()) << broken;
  }
}

}  // namespace
}  // namespace vh::stun
