// The game's traffic carried by the programs, so that every pair of players connects: directly
// through both routers where a hole can be punched, else relayed by the host over the lobby's
// own connection, the one path every player is known to have.
//
// Only between programs that announce it. A client says so once, right after its NICK:; a host
// that does not know the tag ignores it (unknown tags are ignored), and this host sends nothing
// new to a client that never said it. A match is tunnelled only when every player of the lobby
// said it: then, just before INIT:, the host sends each client the match's table, and during the
// match relays datagrams between the players of that table and no one else.
//
//   TUNL: "2"                                        ; client to host: this program can
//   TUNL: token "," your-slot "," *(nick "," address "," seen "," key ",")
//                                                    ; host to client: the match's players by
//                                                    ; slot, 0 the host; token 16 hex digits;
//                                                    ; seen: the address the host's lobby
//                                                    ; connection sees that player at ("" for
//                                                    ; the host); key: 32 hex digits, new for
//                                                    ; every match and pair of players, sent
//                                                    ; to those two alone ("-" at your slot)
//   TDGR: slot "," escaped-packet                    ; a packet relayed: to the host, slot is the
//                                                    ; destination; from the host, the source
//
// A packet, sent between programs over UDP on the game's port, or escaped inside TDGR::
//
//   packet = "VHT2" token(8) slot(1) flags(1) sequence(4) datagram(0-1500) tag(8)
//                                                    ; numbers big-endian; tag: SipHash-2-4 of
//                                                    ; all before it, keyed with the pair's key
//
// The token, new for every match, keeps anyone outside the match from reaching a player's game.
// The tag keeps every player of the match from speaking as another: only the two players of a
// pair (and the host, who made the key) can sign a packet between them, so a packet that says
// it is Bob's and is not signed with Bob's key is dropped, and only a signed packet newer than
// any before it may move Bob's path to the address it came from (what a router does when it gives
// Bob another outside port). Each packet, probes included, has a sequence number of its own.
// The escape keeps 0xFF out of a frame: 0xFE becomes FE 01, 0xFF becomes FE 02.
//
// On each player's machine the game talks to loopback only: it binds 127.0.0.1 and allows
// 127.0.0.2 and on, one address for each other player in the roster's order, where the program
// stands in for that player. The network file keeps its form and the game needs nothing new.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/siphash.h"
#include "base/tokenbucket.h"

namespace vh::tunnel {

// "2" since packets are signed. A program of the first, unsigned tunnel says "1": it is offered no
// table, and its game's traffic goes as it did before the tunnel, as a program without it does.
inline constexpr std::string_view kAnnouncement = "2";
// A game datagram fits one Ethernet frame; anything larger is no game's and is dropped.
inline constexpr std::size_t kMaxDatagram = 1500;
inline constexpr std::size_t kMaxPlayers = 255;

struct Member {
  std::string nick;
  std::string address;
  bool operator==(const Member&) const = default;
};

struct Table {
  std::uint64_t token = 0;
  std::size_t ownSlot = 0;
  std::vector<Member> members;  // by slot
  // By slot, as many as members: where the host's lobby connection sees that player ("" where
  // it cannot tell: at the host's slot), and the key this player shares with that one alone
  // (zero at its own slot).
  std::vector<std::string> seen;
  std::vector<SipKey> keys;
  bool operator==(const Table&) const = default;
};

// The TUNL: payload of a table, and back; nullopt for anything else (the announcement included).
std::string TablePayload(const Table& table);
std::optional<Table> ParseTable(std::string_view payload);

// The slot of each roster entry in `table`: index 0, this player, at its own slot (by nickname:
// its own address is the one this machine shows, the host sees another behind a router), the
// others by nickname and address. nullopt when one is missing or found twice: the match then goes
// as without the tunnel.
std::optional<std::vector<std::size_t>> SlotsOfRoster(const Table& table,
                                                      const std::vector<Member>& roster);

struct Packet {
  static constexpr std::uint8_t kHearsYou = 1;  // the sender receives this player's direct packets
  std::uint64_t token = 0;
  std::uint8_t slot = 0;  // the sender's
  std::uint8_t flags = 0;
  std::uint32_t sequence = 0;
  std::string datagram;  // empty: a probe, never handed to the game
};

// The packet's bytes, signed with `key` (the key of the pair of players it goes between).
std::string WrapPacket(const Packet& packet, const SipKey& key);
// nullopt unless `bytes` is a whole packet with a datagram of at most kMaxDatagram bytes; its
// tag is not checked (the slot in it says which key to check it with).
std::optional<Packet> UnwrapPacket(std::string_view bytes);
// Whether a whole packet's tag is the one `key` gives.
bool Signed(std::string_view bytes, const SipKey& key);

// A slot as the frames write it: plain decimal below kMaxPlayers, no sign or leading zero.
std::optional<std::size_t> ParseSlot(std::string_view text);

// The TDGR: payload, and back (nullopt for a bad slot or escape).
std::string RelayPayload(std::size_t slot, std::string_view packet);
struct Relayed {
  std::size_t slot = 0;
  std::string packet;
};
std::optional<Relayed> ParseRelay(std::string_view payload);

// The escape of TDGR:'s packets, for any bytes a frame carries (the map pieces too): 0xFE becomes
// FE 01 and 0xFF FE 02, so no 0xFF ends the frame early. Unescape gives nullopt for a broken
// escape or more than `maxBytes` bytes.
std::string Escape(std::string_view bytes);
std::optional<std::string> Unescape(std::string_view escaped, std::size_t maxBytes);

// What the host needs to pass a TDGR: on, read without copying the packet: the slot, the packet
// still escaped (it goes on as it came, behind the sender's slot), and its header. nullopt
// unless the escape is whole and the packet's size is a packet's.
struct RelayHeader {
  std::size_t slot = 0;
  std::string_view escaped;
  std::uint64_t token = 0;
  std::uint8_t sender = 0;
};
std::optional<RelayHeader> ReadRelayHeader(std::string_view payload);
// "TDGR:" slot "," escaped, and the frame's terminator: the bytes the host sends on.
std::string RelayFrameBytes(std::size_t slot, std::string_view escaped);

using Clock = std::chrono::steady_clock;

// What the host forwards for one player: at most kMaxDatagram bytes a packet's datagram, and a
// rate well above a game's (30 datagrams a second to each of 7 others is 210) and far below a
// flood: kRate a second, with bursts of kBurst (a TokenBucket).
class RelayGate {
 public:
  static constexpr std::int64_t kRate = 1000;
  static constexpr std::int64_t kBurst = 500;
  bool Admit(Clock::time_point now) { return bucket_.Take(now.time_since_epoch()); }

 private:
  TokenBucket bucket_{kRate, kBurst};
};

// How this player's packets reach one other player. Probes go out directly all the time; game
// datagrams go directly, and also through the host until the other player says it hears the
// direct ones (kHearsYou), and again when it has not said so for kSilence.
class PeerPath {
 public:
  static constexpr std::chrono::milliseconds kSilence{1500};

  void HeardDirect(Clock::time_point now) { heardDirect_ = now; }
  void HeardFlags(std::uint8_t flags, Clock::time_point now);
  // The flags for this player's packets to the other one.
  std::uint8_t Flags(Clock::time_point now) const;
  bool Relay(Clock::time_point now) const;

  // The sequence number of this player's next packet to the other one.
  std::uint32_t NextSequence() { return ++sent_; }
  // Handed to the game at most once each: a datagram that came both ways, or late, is dropped.
  bool Fresh(std::uint32_t sequence);
  // Newer than every packet of the other player's heard directly before, probes included: only
  // such a packet tells where that player is now (an older one may be a copy sent from
  // elsewhere). Packets through the host are not counted: the host vouches for their sender.
  bool Newest(std::uint32_t sequence);

 private:
  std::optional<Clock::time_point> heardDirect_;
  std::optional<Clock::time_point> hearsMe_;
  std::optional<std::uint32_t> lastDelivered_;
  std::optional<std::uint32_t> newest_;
  std::uint32_t sent_ = 0;
};

}  // namespace vh::tunnel
