#include "lobby/discovery.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace vh {
namespace {

const std::string kGood = "VKHVA1\nAna\n3\n0\n10.0.0.7\n";

TEST(Discovery, QueryIsPaddedToTheLargestAnswer) {
  const std::string query = MakeQuery();
  EXPECT_EQ(query.size(), kQuerySize);
  EXPECT_TRUE(IsQuery(query));
  EXPECT_FALSE(IsQuery(query.substr(0, kQuerySize - 1)));
  EXPECT_FALSE(IsQuery(query + '\0'));
  std::string tampered = query;
  tampered.back() = 'x';
  EXPECT_FALSE(IsQuery(tampered));
  // The largest answer there can be: a long nickname, 999 players, the longest address.
  const std::string largest = MakeAnswer({std::string(500, '\xE9'), 5000, true, "223.255.255.255"});
  EXPECT_LE(largest.size(), kQuerySize);
  EXPECT_EQ(largest.size(), 94u);
  ASSERT_TRUE(ParseAnswer(largest));
  EXPECT_EQ(ParseAnswer(largest)->nick, std::string(kMaxNickInAnswer, '\xE9'));
  EXPECT_EQ(ParseAnswer(largest)->players, 999);
}

TEST(Discovery, AnswersReadBackAsSent) {
  const LobbyAnswer cases[] = {
      {"Ana", 3, false, "10.0.0.7"},
      {"Jo\xE3o", 1, true, "192.168.0.10"},
      {"x", 999, false, "127.0.0.1"},
  };
  for (const LobbyAnswer& c : cases) {
    const auto read = ParseAnswer(MakeAnswer(c));
    ASSERT_TRUE(read) << c.nick;
    EXPECT_EQ(*read, c);
  }
  // What a nickname may not carry is left out, never sent: lines and lists are cut at it.
  EXPECT_EQ(MakeAnswer({"A\nna,-:\x7F\xFF b", 0, false, "10.0.0.7"}),
            "VKHVA1\nAnab\n1\n0\n10.0.0.7\n");
}

TEST(Discovery, AnythingButAnExactAnswerIsIgnored) {
  const std::string cases[] = {
      "",
      "VKHVA1",
      "VKHVA1\n",
      "VKHVQ1\nAna\n3\n0\n10.0.0.7\n",    // the query's magic
      "vkhva1\nAna\n3\n0\n10.0.0.7\n",    // case
      "VKHVA2\nAna\n3\n0\n10.0.0.7\n",    // another version
      "VKHVA1\nAna\n3\n0\n10.0.0.7",      // the last LF missing
      "VKHVA1\nAna\n3\n0\n10.0.0.7\n\n",  // one field too many
      "VKHVA1\nAna\n3\n0\n10.0.0.7\nextra\n",
      "VKHVA1\n\n3\n0\n10.0.0.7\n",      // no nickname
      "VKHVA1\nA na\n3\n0\n10.0.0.7\n",  // bytes a nickname cannot have
      "VKHVA1\nA\tna\n3\n0\n10.0.0.7\n",
      "VKHVA1\nAn\ra\n3\n0\n10.0.0.7\n",
      std::string("VKHVA1\nA\0a\n3\n0\n10.0.0.7\n", 23),
      "VKHVA1\nA,na\n3\n0\n10.0.0.7\n",
      "VKHVA1\nAna:\n3\n0\n10.0.0.7\n",
      "VKHVA1\nAna\xFF\n3\n0\n10.0.0.7\n",
      "VKHVA1\n" + std::string(65, 'a') + "\n3\n0\n10.0.0.7\n",  // nickname too long
      "VKHVA1\nAna\n0\n0\n10.0.0.7\n",                           // players
      "VKHVA1\nAna\n03\n0\n10.0.0.7\n",
      "VKHVA1\nAna\n1000\n0\n10.0.0.7\n",
      "VKHVA1\nAna\n-3\n0\n10.0.0.7\n",
      "VKHVA1\nAna\n+3\n0\n10.0.0.7\n",
      "VKHVA1\nAna\n3 \n0\n10.0.0.7\n",
      "VKHVA1\nAna\n\n0\n10.0.0.7\n",
      "VKHVA1\nAna\n3\n2\n10.0.0.7\n",  // running
      "VKHVA1\nAna\n3\n\n10.0.0.7\n",
      "VKHVA1\nAna\n3\n00\n10.0.0.7\n",
      "VKHVA1\nAna\n3\n0\n10.0.0\n",  // addresses
      "VKHVA1\nAna\n3\n0\n10.0.0.7.1\n",
      "VKHVA1\nAna\n3\n0\n10.0.0.256\n",
      "VKHVA1\nAna\n3\n0\n10.0.0.07\n",
      "VKHVA1\nAna\n3\n0\n 10.0.0.7\n",
      "VKHVA1\nAna\n3\n0\n10.0.0.7 \n",
      "VKHVA1\nAna\n3\n0\n0.0.0.0\n",
      "VKHVA1\nAna\n3\n0\n224.0.0.1\n",
      "VKHVA1\nAna\n3\n0\n255.255.255.255\n",
      "VKHVA1\nAna\n3\n0\nexample.com\n",
      "VKHVA1\nAna\n3\n0\n10.0.0.-7\n",
      "VKHVA1\nAna\n3\n0\n0x0A.0.0.7\n",
      kGood + std::string(kQuerySize - kGood.size() + 1, '\0'),  // larger than a query
  };
  EXPECT_TRUE(ParseAnswer(kGood));
  for (const std::string& c : cases) EXPECT_FALSE(ParseAnswer(c)) << c;
}

// Hostile datagrams: random bytes, and good answers with bytes changed, cut or added. None may
// crash the parser, and whatever it takes must be an answer it would send itself, byte for byte:
// then nothing but the fields, well-formed, ever reaches the list.
TEST(Discovery, HostileDatagramsParseOnlyToCanonicalAnswers) {
  std::mt19937 random(22);
  std::uniform_int_distribution<int> byte(0, 255);
  int accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string datagram;
    if (round % 2 == 0) {
      datagram.resize(random() % 200);
      for (char& c : datagram) c = static_cast<char>(byte(random));
    } else {
      datagram = kGood;
      const int changes = 1 + random() % 3;
      for (int i = 0; i < changes; ++i) {
        const std::size_t at = random() % (datagram.size() + 1);
        switch (random() % 3) {
          case 0:
            if (at < datagram.size()) datagram[at] = static_cast<char>(byte(random));
            break;
          case 1:
            datagram.insert(at, 1, static_cast<char>(byte(random)));
            break;
          default:
            if (at < datagram.size()) datagram.erase(at, 1);
        }
      }
    }
    const auto read = ParseAnswer(datagram);
    if (!read) continue;
    ++accepted;
    EXPECT_EQ(MakeAnswer(*read), datagram);
    EXPECT_LE(datagram.size(), kQuerySize);
  }
  // Some changed answers are still answers ("Ana" to "Anb"); the check above saw them.
  EXPECT_GT(accepted, 0);
}

TEST(Discovery, Dotted) {
  EXPECT_EQ(DottedIPv4(0x0A000007), "10.0.0.7");
  EXPECT_EQ(DottedIPv4(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(ParsePlainIPv4("192.168.1.255"), 0xC0A801FFu);
  EXPECT_EQ(ParsePlainIPv4("0.0.0.0"), 0u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "01.2.3.4", "1..3.4", "1.2.3.4a", "256.1.1.1"}) {
    EXPECT_FALSE(ParsePlainIPv4(bad)) << bad;
  }
}

Ipv4Interface Nic(const char* name, const char* address, const char* mask, bool broadcast = true,
                  bool loopback = false) {
  return {name, *ParsePlainIPv4(address), *ParsePlainIPv4(mask), loopback, broadcast};
}

TEST(Discovery, QueriesGoToEverySubnetAndThenToAll) {
  const std::vector<Ipv4Interface> interfaces = {
      Nic("lo", "127.0.0.1", "255.0.0.0", false, true),
      Nic("eth0", "192.168.1.20", "255.255.255.0"),
      Nic("vboxnet0", "192.168.56.1", "255.255.255.0"),  // a virtual one, listed first on Windows
      Nic("wlan0", "10.1.2.3", "255.255.0.0"),
      Nic("eth0", "192.168.1.21", "255.255.255.0"),     // a second address, same subnet
      Nic("tun0", "10.8.0.6", "255.255.255.0", false),  // point-to-point: no broadcast
      Nic("p2p", "100.64.0.1", "255.255.255.254"),      // a /31
      Nic("host", "100.64.0.9", "255.255.255.255"),
  };
  std::vector<std::string> targets;
  for (const std::uint32_t t : QueryTargets(interfaces)) targets.push_back(DottedIPv4(t));
  EXPECT_EQ(targets, (std::vector<std::string>{"192.168.1.255", "192.168.56.255", "10.1.255.255",
                                               "255.255.255.255"}));
  EXPECT_EQ(QueryTargets({}), std::vector<std::uint32_t>{0xFFFFFFFFu});
}

TEST(Discovery, TheAnswerNamesTheAddressOnTheQueriersNetwork) {
  const std::vector<Ipv4Interface> interfaces = {
      Nic("lo", "127.0.0.1", "255.0.0.0", false, true), Nic("docker0", "172.17.0.1", "255.255.0.0"),
      Nic("eth0", "192.168.1.20", "255.255.255.0"),     Nic("wide", "10.0.0.1", "255.0.0.0"),
      Nic("narrow", "10.9.9.1", "255.255.255.0"),
  };
  struct Case {
    const char* querier;
    const char* facing;  // "" for none
  } cases[] = {
      {"192.168.1.33", "192.168.1.20"}, {"172.17.0.5", "172.17.0.1"},
      {"127.0.0.2", "127.0.0.1"},       {"10.9.9.200", "10.9.9.1"},  // the longer prefix
      {"10.200.0.1", "10.0.0.1"},       {"203.0.113.9", ""},
  };
  for (const Case& c : cases) {
    const auto facing = AddressFacing(interfaces, *ParsePlainIPv4(c.querier));
    EXPECT_EQ(facing ? DottedIPv4(*facing) : "", c.facing) << c.querier;
  }
}

TEST(Discovery, TheLineOfTheCompletion) {
  EXPECT_EQ(DescribeLobby({"Ana", 3, false, "10.0.0.7"}), "10.0.0.7 - Ana (3 jogadores)");
  EXPECT_EQ(DescribeLobby({"Jo\xE3o", 1, true, "10.0.0.8"}),
            "10.0.0.8 - Jo\xE3o (1 jogador, em partida)");
}

TEST(Discovery, AnswersAreBoundedInRate) {
  AnswerBudget budget(20, 10);
  int answered = 0;
  // A flood: one query every 0.1 ms for two seconds.
  for (std::uint64_t tenth = 0; tenth < 20000; ++tenth) answered += budget.Take(tenth / 10);
  // The burst, then 20 a second.
  EXPECT_GE(answered, 10 + 2 * 20 - 1);
  EXPECT_LE(answered, 10 + 2 * 20);
  // After a quiet second the burst is whole again, and no more.
  int again = 0;
  for (int i = 0; i < 100; ++i) again += budget.Take(5000);
  EXPECT_EQ(again, 10);
  // A clock that goes back gives nothing extra.
  EXPECT_FALSE(budget.Take(1000));
}

TEST(Interfaces, ListsTheLoopbackAndOnlyWellFormedEntries) {
  const std::vector<Ipv4Interface> list = UpIpv4Interfaces();
  bool loopback = false;
  for (const Ipv4Interface& i : list) {
    EXPECT_NE(i.address, 0u) << i.name;
    // A netmask is ones then zeros.
    EXPECT_EQ(~i.netmask & (~i.netmask + 1), 0u) << i.name << " " << DottedIPv4(i.netmask);
    if (i.address == 0x7F000001u && i.loopback) loopback = true;
  }
  EXPECT_TRUE(loopback) << "no 127.0.0.1 among " << list.size() << " entries";
}

}  // namespace
}  // namespace vh
