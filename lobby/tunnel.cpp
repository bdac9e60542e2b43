/*
 * Builds and reads what players exchange to tunnel datagrams between them: the table giving the
 * slots their nicks, addresses and keys, the signed packet around a datagram, and the escaped form
 * such a packet takes inside a lobby frame. WrapPacket's bytes can travel as they are or through
 * RelayPayload, which ParseRelay undoes. UnwrapPacket only reads the fields; Signed, asked
 * separately with the key, tells whether they can be believed. Passing a relayed packet on needs
 * no key: ReadRelayHeader finds its token and sender, and RelayFrameBytes frames the bytes still
 * escaped. PeerPath keeps the times and sequence numbers that decide when to relay and which
 * packets are new.
 */
#include "lobby/tunnel.h"

#include <algorithm>
#include <charconv>

#include "lobby/wire.h"

namespace vh::tunnel {
namespace {

constexpr std::string_view kMagic = "VHT2";
// Magic, token, slot, flags and sequence: 18 bytes, so with the tag the shortest packet, around an
// empty datagram, is 26.
constexpr std::size_t kHeaderSize = 4 + 8 + 1 + 1 + 4;
constexpr std::size_t kTagSize = 8;
constexpr std::size_t kMaxPacket = kHeaderSize + kMaxDatagram + kTagSize;
constexpr char kEscape = '\xFE';

void PutBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetBigEndian(std::string_view in, int bytes) {
  std::uint64_t value = 0;
  // The cast to unsigned char matters: where char is signed, a byte from 0x80 up would otherwise
  // extend its sign over the bytes already read. The caller makes sure `in` holds `bytes` bytes.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// Plain decimal, no sign or leading zero, at most `max`.
std::optional<std::size_t> ParseNumber(std::string_view text, std::size_t max) {
  // Three digits at most, so the value cannot overflow. "0" passes, "07" does not: each number has
  // one spelling.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Takes exactly what TokenText writes, 16 lowercase hex digits; uppercase is refused, so a token
// has a single text.
std::optional<std::uint64_t> ParseToken(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string TokenText(std::uint64_t token) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the last digit back, keeping leading zeros: 0x2a gives fourteen zeros and then
  // "2a".
  for (int i = 15; i >= 0; --i, token >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[token & 0xF];
  return text;
}

constexpr std::string_view kNoKey = "-";

// The key's bytes in order, key[0] first, as two big-endian halves of 16 digits; ParseKey takes
// them apart the same way.
std::string KeyText(const SipKey& key) {
  std::uint64_t high = 0, low = 0;
  for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | key[i];
  for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | key[i];
  return TokenText(high) + TokenText(low);
}

std::optional<SipKey> ParseKey(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  const auto high = ParseToken(text.substr(0, 16));
  const auto low = ParseToken(text.substr(16));
  if (!high || !low) return std::nullopt;
  SipKey key{};
  for (std::size_t i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(*high >> (56 - 8 * i));
    key[8 + i] = static_cast<std::uint8_t>(*low >> (56 - 8 * i));
  }
  return key;
}

}  // namespace

std::optional<std::size_t> ParseSlot(std::string_view text) {
  return ParseNumber(text, kMaxPlayers - 1);
}

std::string TablePayload(const Table& table) {
  // Two items for the whole table, then four per slot in slot order; ParseTable counts on this
  // layout.
  std::vector<std::string> items = {TokenText(table.token), std::to_string(table.ownSlot)};
  for (std::size_t slot = 0; slot < table.members.size(); ++slot) {
    items.push_back(table.members[slot].nick);
    items.push_back(table.members[slot].address);
    items.push_back(slot < table.seen.size() ? table.seen[slot] : std::string());
    // The receiver's own slot carries "-" for a key. A slot beyond the end of `keys` gets it too,
    // and ParseTable refuses the table if that slot is not the receiver's own.
    items.push_back(slot == table.ownSlot || slot >= table.keys.size() ? std::string(kNoKey)
                                                                       : KeyText(table.keys[slot]));
  }
  return JoinCommaList(items);
}

std::optional<Table> ParseTable(std::string_view payload) {
  // The closing comma is required, so a payload cut off in its last item is not taken for a whole
  // one.
  if (payload.empty() || payload.back() != ',') return std::nullopt;
  const std::vector<std::string> items = SplitCommaList(payload);
  // At least one player, which also keeps `players - 1` below from wrapping. Two players make 2 +
  // 2 * 4 = 10 items.
  if (items.size() < 6 || (items.size() - 2) % 4 != 0) return std::nullopt;
  Table table;
  const auto token = ParseToken(items[0]);
  const std::size_t players = (items.size() - 2) / 4;
  if (!token || players > kMaxPlayers) return std::nullopt;
  const auto own = ParseNumber(items[1], players - 1);
  if (!own) return std::nullopt;
  table.token = *token;
  table.ownSlot = *own;
  for (std::size_t i = 2; i < items.size(); i += 4) {
    table.members.push_back({items[i], items[i + 1]});
    table.seen.push_back(items[i + 2]);
    if (table.members.size() - 1 == table.ownSlot) {
      if (items[i + 3] != kNoKey) return std::nullopt;
      // An all-zero place holder, so that `keys` stays indexed by slot like `members` and `seen`.
      table.keys.push_back({});
      continue;
    }
    const auto key = ParseKey(items[i + 3]);
    if (!key) return std::nullopt;
    table.keys.push_back(*key);
  }
  return table;
}

// Gives, for each roster entry in turn, its slot in the table. The roster must start with the
// table's own player, matched by nick alone; the others must match as whole members. With members
// A, B, C and own slot 1, the roster B, C, A gives 1, 2, 0.
std::optional<std::vector<std::size_t>> SlotsOfRoster(const Table& table,
                                                      const std::vector<Member>& roster) {
  if (roster.empty() || roster.size() != table.members.size() ||
      roster.front().nick != table.members.at(table.ownSlot).nick) {
    return std::nullopt;
  }
  std::vector<std::size_t> slots = {table.ownSlot};
  for (std::size_t i = 1; i < roster.size(); ++i) {
    std::optional<std::size_t> found;
    for (std::size_t slot = 0; slot < table.members.size(); ++slot) {
      if (slot == table.ownSlot || table.members[slot] != roster[i]) continue;
      // Two slots with equal members cannot be told apart, so there is no answer rather than a
      // guess.
      if (found) return std::nullopt;
      found = slot;
    }
    // A roster entry listed twice would claim one slot twice; refusing it, with the sizes equal,
    // makes the result a permutation of the slots.
    if (!found || std::find(slots.begin(), slots.end(), *found) != slots.end()) return std::nullopt;
    slots.push_back(*found);
  }
  return slots;
}

std::string WrapPacket(const Packet& packet, const SipKey& key) {
  std::string bytes(kMagic);
  bytes.reserve(kHeaderSize + packet.datagram.size() + kTagSize);
  PutBigEndian(bytes, packet.token, 8);
  PutBigEndian(bytes, packet.slot, 1);
  PutBigEndian(bytes, packet.flags, 1);
  PutBigEndian(bytes, packet.sequence, 4);
  bytes.append(packet.datagram);
  // The tag covers everything before it, magic and header included, so it must be computed last.
  PutBigEndian(bytes, SipHash24(key, bytes), kTagSize);
  return bytes;
}

std::optional<Packet> UnwrapPacket(std::string_view bytes) {
  if (bytes.size() < kHeaderSize + kTagSize || bytes.size() > kMaxPacket ||
      bytes.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  bytes.remove_prefix(kMagic.size());
  Packet packet;
  packet.token = GetBigEndian(bytes, 8);
  packet.slot = static_cast<std::uint8_t>(GetBigEndian(bytes.substr(8), 1));
  packet.flags = static_cast<std::uint8_t>(GetBigEndian(bytes.substr(9), 1));
  packet.sequence = static_cast<std::uint32_t>(GetBigEndian(bytes.substr(10), 4));
  // Offsets count from after the magic: token 0, slot 8, flags 9, sequence 10, datagram 14. A
  // 30-byte packet has 26 bytes left here, and 26 - 14 - 8 = 4 of datagram.
  packet.datagram.assign(bytes.substr(14, bytes.size() - 14 - kTagSize));
  return packet;
}

bool Signed(std::string_view bytes, const SipKey& key) {
  if (bytes.size() < kHeaderSize + kTagSize) return false;
  const std::size_t body = bytes.size() - kTagSize;
  return GetBigEndian(bytes.substr(body), kTagSize) == SipHash24(key, bytes.substr(0, body));
}

std::string RelayPayload(std::size_t slot, std::string_view packet) {
  std::string payload = std::to_string(slot);
  payload.push_back(',');
  // Room for one escape in 64 bytes, a guess only; the string grows if more are needed.
  payload.reserve(payload.size() + packet.size() + packet.size() / 64);
  for (char c : packet) {
    // The terminator would end the lobby frame early, and the escape byte itself must stay
    // distinguishable, so both become two bytes.
    if (c == kEscape || c == kTerminator) {
      payload.push_back(kEscape);
      payload.push_back(c == kEscape ? '\x01' : '\x02');
    } else {
      payload.push_back(c);
    }
  }
  return payload;
}

namespace {

// The slot before the comma and the escaped packet after it.
std::optional<std::pair<std::size_t, std::string_view>> SplitRelay(std::string_view payload) {
  const auto comma = payload.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto slot = ParseSlot(payload.substr(0, comma));
  if (!slot) return std::nullopt;
  return std::pair{*slot, payload.substr(comma + 1)};
}

// Hands each byte of the packet to `put`, which says whether to go on; false for a broken escape
// or when `put` stops.
template <typename Put>
bool Unescape(std::string_view escaped, Put put) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == kEscape) {
      // An escape byte at the very end has lost its second half.
      if (++i == escaped.size()) return false;
      if (escaped[i] == '\x01') {
        c = kEscape;
      } else if (escaped[i] == '\x02') {
        c = kTerminator;
      } else {
        return false;
      }
    }
    if (!put(c)) return false;
  }
  return true;
}

}  // namespace

std::string Escape(std::string_view bytes) {
  // RelayPayload's escape, without the slot in front.
  std::string escaped = RelayPayload(0, bytes);
  // Slot 0 is written as "0,", always two characters.
  escaped.erase(0, 2);
  return escaped;
}

std::optional<std::string> Unescape(std::string_view escaped, std::size_t maxBytes) {
  std::string bytes;
  bytes.reserve(std::min(escaped.size(), maxBytes));
  const bool whole = Unescape(escaped, [&](char c) {
    bytes.push_back(c);
    // Checked after the byte is added: exactly `maxBytes` is accepted, and one more stops the
    // decoding.
    return bytes.size() <= maxBytes;
  });
  if (!whole) return std::nullopt;
  return bytes;
}

std::optional<Relayed> ParseRelay(std::string_view payload) {
  const auto split = SplitRelay(payload);
  // Escaping at most doubles a packet, so anything longer is refused before memory is reserved.
  // What decodes may still exceed kMaxPacket; UnwrapPacket refuses that.
  if (!split || split->second.size() > 2 * kMaxPacket) return std::nullopt;
  Relayed relayed{split->first, {}};
  relayed.packet.reserve(split->second.size());
  const bool whole = Unescape(split->second, [&](char c) {
    relayed.packet.push_back(c);
    return true;
  });
  if (!whole) return std::nullopt;
  return relayed;
}

std::optional<RelayHeader> ReadRelayHeader(std::string_view payload) {
  const auto split = SplitRelay(payload);
  if (!split) return std::nullopt;
  RelayHeader header;
  header.slot = split->first;
  header.escaped = split->second;
  char head[kHeaderSize];
  std::size_t decoded = 0;
  // Only the header is kept, but the whole packet is walked, so a broken escape or an excessive
  // length anywhere in it is found before it is passed on.
  const bool whole = Unescape(header.escaped, [&](char c) {
    if (decoded < kHeaderSize) head[decoded] = c;
    return ++decoded <= kMaxPacket;
  });
  if (!whole) return std::nullopt;
  const std::string_view view(head, std::min(decoded, kHeaderSize));
  if (decoded < kHeaderSize + kTagSize || view.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  header.token = GetBigEndian(view.substr(4), 8);
  header.sender = static_cast<std::uint8_t>(GetBigEndian(view.substr(12), 1));
  return header;
}

// `escaped` goes in unchanged and must already be escaped: a bare terminator in it would split the
// frame.
std::string RelayFrameBytes(std::size_t slot, std::string_view escaped) {
  const std::string number = std::to_string(slot);
  std::string bytes;
  bytes.reserve(tag::kTunnelDatagram.size() + number.size() + 1 + escaped.size() + 1);
  bytes.append(tag::kTunnelDatagram).append(number).append(1, ',').append(escaped);
  Terminate(bytes);
  return bytes;
}

void PeerPath::HeardFlags(std::uint8_t flags, Clock::time_point now) {
  // A packet without the flag does not clear the time; the peer's word simply runs out after
  // kSilence.
  if (flags & Packet::kHearsYou) hearsMe_ = now;
}

std::uint8_t PeerPath::Flags(Clock::time_point now) const {
  // Tells the peer that its direct packets have arrived within kSilence; this is what the peer's
  // HeardFlags records.
  return heardDirect_ && now - *heardDirect_ < kSilence ? Packet::kHearsYou : 0;
}

bool PeerPath::Relay(Clock::time_point now) const {
  // Relaying goes on until the peer confirms that it hears this side directly, and resumes once
  // the last confirmation is kSilence old.
  return !hearsMe_ || now - *hearsMe_ >= kSilence;
}

bool PeerPath::Fresh(std::uint32_t sequence) {
  // The signed difference lets the sequence wrap: 2 after 0xFFFFFFFF differs by 3 and is newer. A
  // repeated or older number is refused and leaves the state as it was.
  if (lastDelivered_ && static_cast<std::int32_t>(sequence - *lastDelivered_) <= 0) return false;
  lastDelivered_ = sequence;
  return true;
}

bool PeerPath::Newest(std::uint32_t sequence) {
  // The same comparison against a mark of its own, so asking Newest does not affect what Fresh
  // accepts.
  if (newest_ && static_cast<std::int32_t>(sequence - *newest_) <= 0) return false;
  newest_ = sequence;
  return true;
}

}  // namespace vh::tunnel
