#include "lobby/tunnel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lobby/wire.h"

namespace vh::tunnel {
namespace {

using namespace std::chrono_literals;

SipKey KeyOf(std::uint8_t first) {
  SipKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

Table ThreePlayers() {
  return {0x0123456789abcdefULL,
          1,
          {{"Host", "203.0.113.7"}, {"Ana", "198.51.100.4"}, {"Bob", "198.51.100.4"}},
          {"", "198.51.100.4", "198.51.100.9"},
          {KeyOf(0x10), {}, KeyOf(0xf0)}};
}

TEST(TunnelTable, TravelsAndComesBackWhole) {
  const Table table = ThreePlayers();
  const std::string payload = TablePayload(table);
  EXPECT_EQ(payload,
            "0123456789abcdef,1,Host,203.0.113.7,,101112131415161718191a1b1c1d1e1f,"
            "Ana,198.51.100.4,198.51.100.4,-,"
            "Bob,198.51.100.4,198.51.100.9,f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff,");
  EXPECT_EQ(ParseTable(payload), table);
}

TEST(TunnelTable, AnythingElseIsNoTable) {
  const std::string key = "101112131415161718191a1b1c1d1e1f";
  for (const std::string& bad : {
           std::string("1"),                                    // the announcement
           std::string(""),                                     // nothing
           std::string("0123456789abcdef,0,"),                  // no player
           std::string("0123456789abcdef,0,Host,"),             // a name without its address
           std::string("0123456789abcdef,0,Host,1.2.3.4,,"),    // without its key
           std::string("0123456789abcdef,1,Host,1.2.3.4,,-,"),  // its own slot beyond the list
           "0123456789abcdef,01,Host,1.2.3.4,,-,A,1.2.3.5,," + key + ",",  // a loose number
           std::string("0123456789ABCDEF,0,Host,1.2.3.4,,-,"),             // upper-case token
           std::string("0123456789abcde,0,Host,1.2.3.4,,-,"),              // short token
           std::string("0123456789abcdef,0,Host,1.2.3.4,,-"),              // the last comma missing
           std::string("0123456789abcdef,-0,Host,1.2.3.4,,-,"),
           "0123456789abcdef,0,Host,1.2.3.4,," + key + ",",                  // a key with itself
           std::string("0123456789abcdef,0,Host,1.2.3.4,,-,A,1.2.3.5,,-,"),  // another's missing
           "0123456789abcdef,0,Host,1.2.3.4,,-,A,1.2.3.5,," + key.substr(1) + ",",  // short
           std::string("0123456789abcdef,0,Host,1.2.3.4,,-,A,1.2.3.5,,"
                       "101112131415161718191A1B1C1D1E1F,"),  // upper-case key
       }) {
    EXPECT_FALSE(ParseTable(bad)) << bad;
  }
}

TEST(TunnelTable, EachRosterEntryFindsItsSlot) {
  const Table table = ThreePlayers();  // this player is Ana, slot 1
  struct Case {
    const char* what;
    std::vector<Member> roster;
    std::optional<std::vector<std::size_t>> slots;
  } cases[] = {
      {"another order",
       {{"Ana", "198.51.100.4"}, {"Bob", "198.51.100.4"}, {"Host", "203.0.113.7"}},
       std::vector<std::size_t>{1, 2, 0}},
      {"someone missing", {{"Ana", "198.51.100.4"}, {"Host", "203.0.113.7"}}, std::nullopt},
      {"someone else",
       {{"Ana", "198.51.100.4"}, {"Bob", "198.51.100.5"}, {"Host", "203.0.113.7"}},
       std::nullopt},
      {"listed twice",
       {{"Ana", "198.51.100.4"}, {"Ana", "198.51.100.4"}, {"Host", "203.0.113.7"}},
       std::nullopt},
      {"its own address as this machine shows it",
       {{"Ana", "192.168.1.20"}, {"Bob", "198.51.100.4"}, {"Host", "203.0.113.7"}},
       std::vector<std::size_t>{1, 2, 0}},
      {"not at its own slot",
       {{"Bob", "198.51.100.4"}, {"Ana", "198.51.100.4"}, {"Host", "203.0.113.7"}},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SlotsOfRoster(table, c.roster), c.slots) << c.what;
}

TEST(TunnelPacket, WrapsAndUnwrapsEveryByte) {
  Packet packet{0xfedcba9876543210ULL, 7, Packet::kHearsYou, 0x80000001u, {}};
  for (int b = 0; b < 256; ++b) packet.datagram.push_back(static_cast<char>(b));
  const std::string bytes = WrapPacket(packet, KeyOf(1));
  ASSERT_EQ(bytes.size(), 18u + 256u + 8u);
  const auto back = UnwrapPacket(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, packet.token);
  EXPECT_EQ(back->slot, 7);
  EXPECT_EQ(back->flags, Packet::kHearsYou);
  EXPECT_EQ(back->sequence, 0x80000001u);
  EXPECT_EQ(back->datagram, packet.datagram);

  // Through the host: the escape keeps 0xFF, the frame's end, out of the frame.
  const std::string payload = RelayPayload(12, bytes);
  EXPECT_EQ(payload.find('\xFF'), std::string::npos);
  const auto relayed = ParseRelay(payload);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->slot, 12u);
  EXPECT_EQ(relayed->packet, bytes);

  // The host reads the header where it is and sends the escaped bytes on as they came.
  const auto header = ReadRelayHeader(payload);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->slot, 12u);
  EXPECT_EQ(header->token, packet.token);
  EXPECT_EQ(header->sender, 7);
  EXPECT_EQ(RelayFrameBytes(3, header->escaped),
            Terminated(MakeFrame(tag::kTunnelDatagram, RelayPayload(3, bytes))));
}

TEST(TunnelPacket, OnlyWholePacketsOfAGamesSize) {
  Packet packet{1, 0, 0, 1, std::string(kMaxDatagram, 'x')};
  const std::string largest = WrapPacket(packet, KeyOf(1));
  EXPECT_TRUE(UnwrapPacket(largest));
  EXPECT_FALSE(UnwrapPacket(largest + "x"));
  EXPECT_FALSE(UnwrapPacket(largest.substr(0, 25)));
  // The first tunnel's packets, unsigned, are not this one's.
  EXPECT_FALSE(UnwrapPacket("VHT1" + largest.substr(4)));
  const std::string probe = WrapPacket({1, 0, 0, 1, {}}, KeyOf(1));
  ASSERT_EQ(probe.size(), 26u);
  EXPECT_TRUE(UnwrapPacket(probe));

  for (const char* bad : {"", "1", ",x", "256,x", "01,x", "1,\xFE", "1,\xFE\x03", "x,\x01"}) {
    EXPECT_FALSE(ParseRelay(bad)) << bad;
  }
}

// Only the two players of a pair hold its key: a packet that was not signed with it, or was
// changed anywhere after, is no packet of theirs.
TEST(TunnelPacket, OnlyThePairsKeySignsIt) {
  const std::string bytes = WrapPacket({0x5eed, 2, Packet::kHearsYou, 77, "dados"}, KeyOf(1));
  EXPECT_TRUE(Signed(bytes, KeyOf(1)));
  EXPECT_FALSE(Signed(bytes, KeyOf(2)));
  EXPECT_FALSE(Signed(bytes, SipKey{}));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(Signed(changed, KeyOf(1))) << "byte " << i;
  }
  EXPECT_FALSE(Signed(bytes.substr(0, bytes.size() - 1), KeyOf(1)));
  EXPECT_FALSE(Signed("", KeyOf(1)));
}

TEST(TunnelPacket, RandomBytesNeverCrashAndStayBounded) {
  std::mt19937 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(random() % 3200, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    if (i % 2 == 0 && bytes.size() >= 4) bytes.replace(0, 4, "VHT2");
    // Half as a relay's payload: a slot, then a packet escaped or not.
    if (i % 4 == 0) bytes = "3," + RelayPayload(0, bytes).substr(2);
    if (const auto p = UnwrapPacket(bytes)) EXPECT_LE(p->datagram.size(), kMaxDatagram);
    const auto r = ParseRelay(bytes);
    if (r) EXPECT_LE(r->packet.size(), 2 * 1526u);
    // The host's quick read takes exactly what a whole read would.
    const auto header = ReadRelayHeader(bytes);
    const auto whole = r ? UnwrapPacket(r->packet) : std::nullopt;
    ASSERT_EQ(header.has_value(), whole.has_value());
    if (header) {
      EXPECT_EQ(header->token, whole->token);
      EXPECT_EQ(header->sender, whole->slot);
    }
    if (const auto t = ParseTable(bytes)) EXPECT_LT(t->ownSlot, t->members.size());
  }
}

TEST(RelayGate, AGamesRatePassesAFloodDoesNot) {
  const Clock::time_point start{};
  RelayGate game;
  // Seven others at 30 datagrams a second each, for ten seconds.
  int admitted = 0;
  for (int i = 0; i < 2100; ++i)
    admitted += game.Admit(start + std::chrono::microseconds(1000000LL * i / 210));
  EXPECT_EQ(admitted, 2100);

  RelayGate flood;
  admitted = 0;
  for (int i = 0; i < 100000; ++i)
    admitted += flood.Admit(start + std::chrono::microseconds(10LL * i));
  EXPECT_GE(admitted, 1400);
  EXPECT_LE(admitted, 1501);
}

TEST(PeerPath, ThroughTheHostUntilTheOtherSideHearsTheDirectOnes) {
  const Clock::time_point t{};
  PeerPath path;
  EXPECT_TRUE(path.Relay(t));
  EXPECT_EQ(path.Flags(t), 0);

  path.HeardDirect(t);
  EXPECT_EQ(path.Flags(t + 1s), Packet::kHearsYou);
  EXPECT_EQ(path.Flags(t + PeerPath::kSilence), 0);

  path.HeardFlags(0, t);
  EXPECT_TRUE(path.Relay(t));
  path.HeardFlags(Packet::kHearsYou, t);
  EXPECT_FALSE(path.Relay(t + 1s));
  // The router forgot the path: back through the host.
  EXPECT_TRUE(path.Relay(t + PeerPath::kSilence));
}

TEST(PeerPath, EachDatagramReachesTheGameOnceAndInOrder) {
  PeerPath path;
  EXPECT_TRUE(path.Fresh(1));
  EXPECT_FALSE(path.Fresh(1));  // the same one the other way
  EXPECT_TRUE(path.Fresh(3));
  EXPECT_FALSE(path.Fresh(2));  // late
  EXPECT_TRUE(path.Fresh(4));

  // Where the other player is: only a packet newer than every one heard directly before says.
  PeerPath moving;
  EXPECT_TRUE(moving.Newest(5));
  EXPECT_FALSE(moving.Newest(5));  // a copy, sent again from elsewhere
  EXPECT_FALSE(moving.Newest(4));
  EXPECT_TRUE(moving.Newest(6));
  EXPECT_TRUE(moving.Fresh(4));  // a late datagram still reaches the game, once

  PeerPath wrapping;
  EXPECT_TRUE(wrapping.Fresh(0xFFFFFFFFu));
  EXPECT_TRUE(wrapping.Fresh(1));
  EXPECT_EQ(wrapping.NextSequence(), 1u);
  EXPECT_EQ(wrapping.NextSequence(), 2u);
}

}  // namespace
}  // namespace vh::tunnel
