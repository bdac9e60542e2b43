/*
 * Builds, frames and checks STUN messages and the ChannelData messages that share a socket with
 * them, working on byte strings in memory and in network byte order. Builder appends attributes to
 * a header and Finish seals the result with its lengths, HMAC and CRC. On the way in, NextFrame
 * finds where a message ends in a stream, Parse turns exactly one message into a Message, and
 * CheckIntegrity then needs both that Message and the same bytes, since it relies on the offset
 * Parse noted. Parse alone does not verify the HMAC.
 */
#include "lobby/stun.h"

#include "base/digest.h"
#include "base/ipv4.h"

namespace vh::stun {
namespace {

// XORed into the CRC both in Finish and in Parse, so the two must use the same value.
constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kIntegritySize = 20;

// The casts to unsigned come first because char may be signed, and a byte such as 0x80 would
// otherwise spread its sign over the high bits. Nothing checks the range here: callers make sure
// that at + 1 lies inside.
std::uint16_t Read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

std::uint32_t Read32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{Read16(bytes, at)} << 16) | Read16(bytes, at + 2);
}

void Put16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value >> 8));
  bytes.push_back(static_cast<char>(value & 0xFF));
}

void Put32(std::string& bytes, std::uint32_t value) {
  Put16(bytes, static_cast<std::uint16_t>(value >> 16));
  Put16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Overwrites two bytes already there, where Put16 appends. Used for the length at offset 2 of the
// header.
void Set16(std::string& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<char>((value >> 8) & 0xFF);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
std::size_t Padded(std::size_t length) {
  return (length + 3) & ~std::size_t{3};
}

std::string Hex16(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(value >> shift) & 0xF];
  return hex;
}

// The HMAC over the message up to `end` (where MESSAGE-INTEGRITY starts), its header's length
// counting the bytes up to the end of MESSAGE-INTEGRITY, as RFC 8489 section 14.5 says.
Sha1Digest IntegrityOf(std::string_view bytes, std::size_t end, std::string_view key) {
  std::string covered(bytes.substr(0, end));
  // With the 20-byte header and `end` at 28, this writes 32: 8 bytes of attributes and 24 of
  // MESSAGE-INTEGRITY. A FINGERPRINT that follows is not counted, so adding one leaves the HMAC
  // valid.
  Set16(covered, 2, end - kHeaderSize + 4 + kIntegritySize);
  return HmacSha1(key, covered);
}

}  // namespace

std::string ToString(const Address& address) {
  return DottedIPv4(address.ip) + ":" + std::to_string(address.port);
}

std::optional<Address> ParseAddress(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> ip = ParsePlainIPv4(text.substr(0, colon));
  const std::string_view digits = text.substr(colon + 1);
  // Five digits at most keep the port below 100000, so the sum cannot overflow before the range
  // check. Leading zeros pass: "00080" is port 80.
  if (!ip || digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return Address{*ip, static_cast<std::uint16_t>(port)};
}

// The two class bits sit at bits 4 and 8 of the type, with the method's 12 bits spread around
// them. Method 0x003 with class value 3 gives 0x0113, which Parse takes apart with the opposite
// shifts.
std::uint16_t MessageType(std::uint16_t method, Class messageClass) {
  const unsigned c = static_cast<unsigned>(messageClass);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                    ((method & 0x0F80) << 2) | ((c & 1) << 4) | ((c & 2) << 7));
}

// The first attribute of a type wins over later duplicates. The pointer leads into this message,
// so it lasts no longer than the message's attributes.
const std::string* Message::Find(std::uint16_t type) const {
  for (const Item& item : attributes)
    if (item.type == type) return &item.value;
  return nullptr;
}

std::optional<Address> Message::XorAddress(std::uint16_t type) const {
  const std::string* value = Find(type);
  // Reserved byte, family 0x01 (IPv4), port, address: 8 bytes.
  if (value == nullptr || value->size() != 8 || (*value)[1] != 0x01) return std::nullopt;
  Address address;
  // The port is XORed with the cookie's upper half, the address with all of it. With the standard
  // cookie 0x2112A442, a port sent as 0x3326 is 0x1234.
  address.port = static_cast<std::uint16_t>(Read16(*value, 2) ^ (kMagicCookie >> 16));
  address.ip = Read32(*value, 4) ^ kMagicCookie;
  return address;
}

std::optional<std::uint32_t> Message::Uint32(std::uint16_t type) const {
  const std::string* value = Find(type);
  if (value == nullptr || value->size() != 4) return std::nullopt;
  return Read32(*value, 0);
}

std::optional<ErrorCode> Message::Error() const {
  const std::string* value = Find(kErrorCode);
  // Two reserved bytes, the class (3 bits, 3 to 6), the number (0 to 99), the reason phrase.
  if (value == nullptr || value->size() < 4) return std::nullopt;
  // Bytes 4 and 1 here make 401. The mask drops the reserved bits that share the byte with the
  // class.
  const int hundreds = static_cast<std::uint8_t>((*value)[2]) & 0x07;
  const int number = static_cast<std::uint8_t>((*value)[3]);
  if (hundreds < 3 || hundreds > 6 || number > 99) return std::nullopt;
  return ErrorCode{hundreds * 100 + number, value->substr(4)};
}

std::optional<std::string> Message::Text(std::uint16_t type) const {
  const std::string* value = Find(type);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// Only the relayed address is required. A missing or malformed mapped address becomes a default
// Address, and a missing lifetime becomes 600 seconds.
std::optional<Allocation> ReadAllocation(const Message& success) {
  const std::optional<Address> relayed = success.XorAddress(kXorRelayedAddress);
  if (!relayed) return std::nullopt;
  return Allocation{*relayed, success.XorAddress(kXorMappedAddress).value_or(Address{}),
                    success.Uint32(kLifetime).value_or(600)};
}

// Judges a stream by as much of it as has arrived. An incomplete frame of size 0 means the length
// is not known yet; otherwise size is the whole message, header included. A complete frame may
// have further bytes behind it, so the caller must take off just `size` bytes.
Frame NextFrame(std::string_view stream) {
  if (stream.size() < 4) return {Frame::kIncomplete, 0, {}};
  if ((static_cast<std::uint8_t>(stream[0]) & 0xC0) != 0)
    return {Frame::kBroken, 0, "not a STUN message (its first two bits are not zero)"};
  const std::size_t length = Read16(stream, 2);
  if (length % 4 != 0)
    return {Frame::kBroken, 0, "a STUN length of " + std::to_string(length) + " bytes"};
  const std::size_t size = kHeaderSize + length;
  if (size > kMaxMessageSize)
    return {Frame::kBroken, 0, "a STUN message of " + std::to_string(size) + " bytes"};
  // The cookie is checked as soon as 8 bytes are there, before waiting for the body, so a stream
  // that is not STUN is refused early.
  if (stream.size() >= 8 && Read32(stream, 4) != kMagicCookie)
    return {Frame::kBroken, 0, "not a STUN message (no magic cookie)"};
  if (stream.size() < size) return {Frame::kIncomplete, size, {}};
  return {Frame::kComplete, size, {}};
}

std::optional<Message> Parse(std::string_view bytes, std::string* why) {
  const auto refuse = [why](std::string reason) -> std::optional<Message> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  if (bytes.size() < kHeaderSize) return refuse("shorter than a STUN header");
  const Frame frame = NextFrame(bytes);
  if (frame.kind == Frame::kBroken) return refuse(frame.why);
  // NextFrame accepts bytes after the message, but here the message must fill `bytes` exactly.
  if (frame.kind != Frame::kComplete || frame.size != bytes.size())
    return refuse("its length says " + std::to_string(Read16(bytes, 2)) + " bytes, there are " +
                  std::to_string(bytes.size() - kHeaderSize));
  Message message;
  const std::uint16_t type = Read16(bytes, 0);
  message.method =
      static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  message.messageClass = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
  for (std::size_t i = 0; i < message.id.size(); ++i)
    message.id[i] = static_cast<std::uint8_t>(bytes[8 + i]);

  std::size_t at = kHeaderSize;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return refuse("an attribute header cut short");
    const std::uint16_t attribute = Read16(bytes, at);
    const std::size_t length = Read16(bytes, at + 2);
    // The padding must be there too. Since at least 4 bytes remain, the subtraction cannot wrap,
    // and the step at the loop's end never passes the end of the bytes.
    if (Padded(length) > bytes.size() - at - 4)
      return refuse("attribute " + Hex16(attribute) + " of " + std::to_string(length) +
                    " bytes past the message's end");
    const std::string_view value = bytes.substr(at + 4, length);
    // Tested before the type, so a second FINGERPRINT is refused as well.
    if (message.fingerprint) return refuse("an attribute after FINGERPRINT");
    if (attribute == kFingerprint) {
      if (length != 4) return refuse("a FINGERPRINT of " + std::to_string(length) + " bytes");
      // The CRC covers all before this attribute, including a header length that already counts
      // it. Finish sets the length the same way before it computes the CRC.
      if ((Crc32(bytes.substr(0, at)) ^ kFingerprintXor) != Read32(value, 0))
        return refuse("a wrong FINGERPRINT");
      message.fingerprint = true;
    } else if (!message.integrityAt) {
      // Reached only until MESSAGE-INTEGRITY has been found. That attribute is itself stored, but
      // those after it, which the HMAC does not cover, are stepped over and never show up in Find.
      if (attribute == kMessageIntegrity) {
        if (length != kIntegritySize)
          return refuse("a MESSAGE-INTEGRITY of " + std::to_string(length) + " bytes");
        message.integrityAt = at;
      }
      message.attributes.push_back({attribute, std::string(value)});
    }
    at += 4 + Padded(length);
  }
  return message;
}

// `bytes` must be what Parse read to make `message`. False also when the message carries no
// MESSAGE-INTEGRITY.
bool CheckIntegrity(std::string_view bytes, const Message& message, std::string_view key) {
  if (!message.integrityAt) return false;
  const std::size_t at = *message.integrityAt;
  if (at + 4 + kIntegritySize > bytes.size()) return false;
  const Sha1Digest expected = IntegrityOf(bytes, at, key);
  // Every byte compared, whatever differs first.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kIntegritySize; ++i)
    difference |= expected[i] ^ static_cast<std::uint8_t>(bytes[at + 4 + i]);
  return difference == 0;
}

// The result is the 16 raw bytes of the MD5 digest, not hex text, ready to be the key for
// CheckIntegrity and Finish.
std::string LongTermKey(std::string_view username, std::string_view realm,
                        std::string_view password) {
  std::string joined(username);
  joined.append(":").append(realm).append(":").append(password);
  const Md5Digest key = Md5(joined);
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

Builder::Builder(std::uint16_t method, Class messageClass, const TransactionId& id) {
  Put16(bytes_, MessageType(method, messageClass));
  // A placeholder for the length, which Finish fills in.
  Put16(bytes_, 0);
  Put32(bytes_, kMagicCookie);
  bytes_.append(reinterpret_cast<const char*>(id.data()), id.size());
}

// The length field holds the value's size without its padding, and has 16 bits, so a value must
// stay below 65536 bytes.
Builder& Builder::Add(std::uint16_t type, std::string_view value) {
  Put16(bytes_, type);
  Put16(bytes_, static_cast<std::uint16_t>(value.size()));
  bytes_.append(value);
  bytes_.append(Padded(value.size()) - value.size(), '\0');
  return *this;
}

Builder& Builder::AddUint32(std::uint16_t type, std::uint32_t value) {
  std::string bytes;
  Put32(bytes, value);
  return Add(type, bytes);
}

Builder& Builder::AddXorAddress(std::uint16_t type, const Address& address) {
  std::string bytes;
  // One write for two fields: the reserved zero byte and family 0x01, as XorAddress expects them.
  Put16(bytes, 0x0001);
  Put16(bytes, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
  Put32(bytes, address.ip ^ kMagicCookie);
  return Add(type, bytes);
}

Builder& Builder::AddRequestedTransport(std::uint8_t protocol) {
  // The protocol goes in the top byte and the other three stay zero: 17 becomes 0x11000000.
  return AddUint32(kRequestedTransport, std::uint32_t{protocol} << 24);
}

Builder& Builder::AddErrorCode(int code, std::string_view reason) {
  std::string bytes;
  Put16(bytes, 0);
  // 438 is stored as 4 and 38, which Message::Error joins again.
  bytes.push_back(static_cast<char>(code / 100));
  bytes.push_back(static_cast<char>(code % 100));
  bytes.append(reason);
  return Add(kErrorCode, bytes);
}

// Works on a copy, so the builder can be finished again with another key. An empty key leaves out
// MESSAGE-INTEGRITY. FINGERPRINT has to come last, because its CRC covers the integrity attribute
// too.
std::string Builder::Finish(std::string_view key, bool fingerprint) const {
  std::string bytes = bytes_;
  Set16(bytes, 2, bytes.size() - kHeaderSize);
  if (!key.empty()) {
    const Sha1Digest integrity = IntegrityOf(bytes, bytes.size(), key);
    Put16(bytes, kMessageIntegrity);
    Put16(bytes, kIntegritySize);
    bytes.append(reinterpret_cast<const char*>(integrity.data()), integrity.size());
  }
  if (fingerprint) {
    // The 8 are FINGERPRINT's own header and CRC, counted before they are appended. For 28 bytes
    // plus 24 of integrity, the length becomes 52 - 20 + 8 = 40.
    Set16(bytes, 2, bytes.size() - kHeaderSize + 8);
    const std::uint32_t crc = Crc32(bytes) ^ kFingerprintXor;
    Put16(bytes, kFingerprint);
    Put16(bytes, 4);
    Put32(bytes, crc);
  }
  // Needed when no FINGERPRINT follows: IntegrityOf changed the length only in its own copy, so
  // the header here would still leave out MESSAGE-INTEGRITY.
  Set16(bytes, 2, bytes.size() - kHeaderSize);
  return bytes;
}

// The first two bits tell the kinds apart: 01 here, 00 for STUN. This lets through more than
// ParseChannelData does, which also checks the channel's range.
bool IsChannelData(std::string_view datagram) {
  return !datagram.empty() && (static_cast<std::uint8_t>(datagram[0]) & 0xC0) == 0x40;
}

// Adds no padding, and leaves the channel and the payload's size to the caller.
std::string ChannelData(std::uint16_t channel, std::string_view payload) {
  std::string bytes;
  bytes.reserve(kChannelHeaderSize + payload.size());
  Put16(bytes, channel);
  Put16(bytes, static_cast<std::uint16_t>(payload.size()));
  bytes.append(payload);
  return bytes;
}

std::optional<ChannelMessage> ParseChannelData(std::string_view datagram, std::string* why) {
  const auto refuse = [why](std::string reason) -> std::optional<ChannelMessage> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  if (datagram.size() < kChannelHeaderSize) return refuse("shorter than a ChannelData header");
  const std::uint16_t channel = Read16(datagram, 0);
  if (channel < kFirstChannel || channel > kLastChannel)
    return refuse("channel " + Hex16(channel) + ", not one of 0x4000 to 0x4fff");
  const std::size_t length = Read16(datagram, 2);
  const std::size_t after = datagram.size() - kChannelHeaderSize;
  if (length > kMaxChannelPayload)
    return refuse("a ChannelData of " + std::to_string(length) + " bytes");
  // Padding is optional on arrival. A length of 5 may have 5 to 8 bytes after the header, while 4
  // or 9 are refused; the payload returned is cut to 5.
  if (length > after || after > Padded(length))
    return refuse("its length says " + std::to_string(length) + " bytes, there are " +
                  std::to_string(after) + (length > after ? "" : ", more than its padding"));
  return ChannelMessage{channel, datagram.substr(kChannelHeaderSize, length)};
}

}  // namespace vh::stun
