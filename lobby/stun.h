// STUN messages (RFC 8489) with the attributes a relay server speaks (TURN, RFC 8656, and its TCP
// allocations, RFC 6062), and TURN's ChannelData: read from the server's bytes with every length
// checked, and built for the requests. Plain C++: the relay clients (turnclient.*, turnudp.*) are
// its users, over Qt sockets.
//
// Everything read comes from a server that may be hostile or broken: a message is taken only when
// its header, its length and every attribute's length agree exactly; anything else is refused
// with a reason, and no read ever goes past the bytes given. IPv4 only, as the program is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
// The largest message taken from a server. Its answers to this client are a few hundred bytes
// (an Allocate success with every attribute: about 120); STUN's own limit is 65,555.
inline constexpr std::size_t kMaxMessageSize = 4096;

enum Method : std::uint16_t {
  kBinding = 0x001,
  kAllocate = 0x003,
  kRefresh = 0x004,
  kSendIndication = 0x006,
  kDataIndication = 0x007,
  kCreatePermission = 0x008,
  kChannelBind = 0x009,
  kConnect = 0x00A,
  kConnectionBind = 0x00B,
  kConnectionAttempt = 0x00C,
};

enum class Class : std::uint8_t { kRequest = 0, kIndication = 1, kSuccess = 2, kError = 3 };

enum Attribute : std::uint16_t {
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kChannelNumber = 0x000C,
  kLifetime = 0x000D,
  kXorPeerAddress = 0x0012,
  kData = 0x0013,
  kRealm = 0x0014,
  kNonce = 0x0015,
  kXorRelayedAddress = 0x0016,
  kRequestedTransport = 0x0019,
  kXorMappedAddress = 0x0020,
  kConnectionId = 0x002A,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
};

// REQUESTED-TRANSPORT's protocol numbers (those of the IP header).
inline constexpr std::uint8_t kTransportTcp = 6;
inline constexpr std::uint8_t kTransportUdp = 17;

using TransactionId = std::array<std::uint8_t, 12>;

struct Address {
  std::uint32_t ip = 0;  // 10.0.0.7 is 0x0A000007
  std::uint16_t port = 0;
  bool operator==(const Address&) const = default;
};
std::string ToString(const Address& address);  // "10.0.0.7:3478"
// "10.0.0.7:3478" back: a plain dotted address, a colon, a port of 1 to 65535 in digits alone.
std::optional<Address> ParseAddress(std::string_view text);

struct ErrorCode {
  int code = 0;  // 300 to 699
  std::string reason;
};

// The message type's 14 bits from a method and a class, and back (RFC 8489 section 5).
std::uint16_t MessageType(std::uint16_t method, Class messageClass);

// A message as read: its attributes in order, each value as on the wire (not unpadded or
// un-xored); the typed getters below check each value's length.
struct Message {
  struct Item {
    std::uint16_t type;
    std::string value;
  };
  std::uint16_t method = 0;
  Class messageClass = Class::kRequest;
  TransactionId id{};
  std::vector<Item> attributes;
  // Where MESSAGE-INTEGRITY begins in the bytes read, for CheckIntegrity; none if absent.
  std::optional<std::size_t> integrityAt;
  bool fingerprint = false;  // had a FINGERPRINT, and it was right (a wrong one is refused)

  const std::string* Find(std::uint16_t type) const;
  // An XOR-...-ADDRESS of the IPv4 family, 8 bytes; none for IPv6, another length or absence.
  std::optional<Address> XorAddress(std::uint16_t type) const;
  // A 4-byte value (LIFETIME, CONNECTION-ID).
  std::optional<std::uint32_t> Uint32(std::uint16_t type) const;
  std::optional<ErrorCode> Error() const;
  // The value as text (REALM, NONCE, USERNAME, SOFTWARE); none when absent.
  std::optional<std::string> Text(std::uint16_t type) const;
};

// What an Allocate's success gives: the relayed address (IPv4, or none), this side's address as
// the server sees it (zero if absent), and the LIFETIME, or the protocol's default of 600 s.
struct Allocation {
  Address relayed;
  Address mapped;
  std::uint32_t lifetime = 600;
};
std::optional<Allocation> ReadAllocation(const Message& success);

// How much of a stream's bytes the next message takes: STUN over TCP is framed by the length in
// its header (RFC 8489 section 6.2.2).
struct Frame {
  enum Kind { kIncomplete, kComplete, kBroken } kind;
  // kComplete: the message's bytes; kIncomplete: the bytes it needs, once its header's first 4
  // bytes are there (0 before)
  std::size_t size = 0;
  std::string why;  // kBroken: what was wrong
};
Frame NextFrame(std::string_view stream);

// One whole message, exactly `bytes`, or nothing and the reason in `why`. A FINGERPRINT, if any,
// must be last and right; attributes after MESSAGE-INTEGRITY other than it are dropped (RFC 8489
// section 14.5).
std::optional<Message> Parse(std::string_view bytes, std::string* why);

// Whether MESSAGE-INTEGRITY of `message` (read from `bytes`) is right under `key`.
bool CheckIntegrity(std::string_view bytes, const Message& message, std::string_view key);

// The long-term credential's key: MD5(username ":" realm ":" password) (RFC 8489 section 9.2.2;
// the names and the password taken as given, with no SASLprep).
std::string LongTermKey(std::string_view username, std::string_view realm,
                        std::string_view password);

// Builds a message: attributes in the order added, each padded to 4 bytes with zeros.
class Builder {
 public:
  Builder(std::uint16_t method, Class messageClass, const TransactionId& id);
  Builder& Add(std::uint16_t type, std::string_view value);
  Builder& AddUint32(std::uint16_t type, std::uint32_t value);
  Builder& AddXorAddress(std::uint16_t type, const Address& address);
  Builder& AddRequestedTransport(std::uint8_t protocol);
  Builder& AddErrorCode(int code, std::string_view reason);
  // The bytes, with MESSAGE-INTEGRITY under `key` unless it is empty, then FINGERPRINT if asked.
  std::string Finish(std::string_view key, bool fingerprint) const;

 private:
  std::string bytes_;  // header and attributes; the header's length set by Finish
};

// ChannelData (RFC 8656 section 12.4): a channel number, the payload's length, the payload; what
// a bound channel carries instead of a Send or Data indication's 36 bytes around the same payload.
// Channels are 0x4000 to 0x4FFF; a datagram whose first two bits are 01 is one, 00 a STUN message.
inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint16_t kLastChannel = 0x4FFF;
inline constexpr std::size_t kChannelHeaderSize = 4;
// The largest payload taken or sent over a channel: one Ethernet frame's worth. The game's packets
// are a few hundred bytes; a larger one would be cut into IP fragments on most paths.
inline constexpr std::size_t kMaxChannelPayload = 1500;

bool IsChannelData(std::string_view datagram);

// `payload` on `channel`, unpadded (over UDP the padding is optional, RFC 8656 section 12.5); the
// caller keeps the channel in range and the payload within kMaxChannelPayload.
std::string ChannelData(std::uint16_t channel, std::string_view payload);

struct ChannelMessage {
  std::uint16_t channel = 0;
  std::string_view payload;  // inside the datagram given
};
// One datagram as ChannelData, or nothing and the reason in `why`: the header whole, the channel
// in range, the length within the datagram and within kMaxChannelPayload, and nothing after the
// payload but its padding to 4 bytes (which a server may add over UDP).
std::optional<ChannelMessage> ParseChannelData(std::string_view datagram, std::string* why);

}  // namespace vh::stun
