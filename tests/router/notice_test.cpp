// The line the player reads, for each way asking the router can end.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "router/notice.h"

namespace vh::router {
namespace {

// The three forwards the cases are built from. 8500 is wanted twice, once for each protocol, but
// read as one port: plain "8500" when opened, "8500 (UDP e TCP)" when refused. Opening all three
// therefore gives "portas 8501 e 8500".
const Port kTcp8501{Protocol::Tcp, 8501};
const Port kUdp8500{Protocol::Udp, 8500};
const Port kTcp8500{Protocol::Tcp, 8500};

// A host that no router answered, on a machine behind one: the ports to open by hand.
const std::string kOpenByHand =
    "Roteador: nenhum roteador respondeu (UPnP ou NAT-PMP). Para jogar pela internet, abra à mão "
    "as portas 8501 (TCP) e 8500 (UDP e TCP) no roteador, para este computador. Ninguém de fora "
    "entra neste lobby enquanto a porta 8501 estiver fechada: quem pode hospedar é outro "
    "jogador, com endereço público ou com roteador que abra as portas sozinho (UPnP ou "
    "NAT-PMP).";

// The same for a joined player, who needs the game's port only.
const std::string kPlayerOpensByHand =
    "Roteador: nenhum roteador respondeu (UPnP ou NAT-PMP). Para jogar pela internet, abra à mão "
    "a porta 8500 (UDP e TCP) no roteador, para este computador.";

// One row of the table: the arguments of DescribeOutcome and the line they must give. Rows fill it
// by position, so a field added anywhere but at the end would shift the values of the rows below.
struct NoticeCase {
  // Becomes the end of the test's name, through the lambda that closes the table. gtest wants it
  // unique there, and made of letters and digits without blanks or dashes.
  const char* name;
  // In braces: method, opened ports, refused ports, outside address. An empty method means that no
  // router answered. NoRouter and AllRefused have the same two port lists and differ in the
  // method, which is enough for another line.
  Outcome outcome;
  // A host's line goes on to say where the others come in, or that nobody can. A player's leaves
  // that out: PlayerIsShorter has an outside address and expects no mention of it.
  bool hosting;
  // Compared whole, so each blank and full stop counts. The relay test below also searches it for
  // "Ninguém de fora entra" to learn what to expect.
  std::string line;  // UTF-8
  // This machine's own address, as found at start-up: behind a home router unless a case says.
  const char* ownAddress = "192.168.0.5";
};

// Holds no state, only the parameter. Both TEST_P bodies run for each row, so a new row is checked
// without a relay server and with one.
class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, Reads) {
  // The line comes back in Windows-1252, where é is one byte, while the table has it in UTF-8, as
  // two. Without the conversion, each row with an accent would fail.
  EXPECT_EQ(Utf8FromCp1252(
                DescribeOutcome(GetParam().outcome, GetParam().hosting, GetParam().ownAddress)),
            GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Notice,
    ::testing::Values(
        NoticeCase{"HostWithPublicAddress",
                   {"UPnP", {kTcp8501, kUdp8500, kTcp8500}, {}, "203.0.113.7"},
                   true,
                   "Roteador (UPnP): portas 8501 e 8500 abertas. Pela internet, os outros entram "
                   "por 203.0.113.7 — para o jogo, digite /changeip 203.0.113.7"},
        NoticeCase{"PlayerIsShorter",
                   {"NAT-PMP", {kUdp8500, kTcp8500}, {}, "203.0.113.7"},
                   false,
                   "Roteador (NAT-PMP): porta 8500 aberta."},
        NoticeCase{"NoRouter", {"", {}, {kTcp8501, kUdp8500, kTcp8500}, ""}, true, kOpenByHand},
        NoticeCase{
            "NoRouterForAPlayer", {"", {}, {kUdp8500, kTcp8500}, ""}, false, kPlayerOpensByHand},
        NoticeCase{"GamePortTakenByAnotherMachine",
                   {"UPnP", {kTcp8501}, {kUdp8500, kTcp8500}, "203.0.113.7"},
                   true,
                   "Roteador (UPnP): porta 8501 aberta. O roteador recusou a porta 8500 (UDP e "
                   "TCP) (já em uso por outro computador, ou recusada pelo roteador): abra-a à "
                   "mão, para este computador. Pela internet, os outros entram por 203.0.113.7 — "
                   "para o jogo, digite /changeip 203.0.113.7"},
        NoticeCase{"AllRefused",
                   {"UPnP", {}, {kTcp8501, kUdp8500, kTcp8500}, "203.0.113.7"},
                   true,
                   "Roteador (UPnP): O roteador recusou as portas 8501 (TCP) e 8500 (UDP e TCP) "
                   "(já em uso por outro computador, ou recusada pelo roteador): abra-as à mão, "
                   "para este computador. Ninguém de fora entra neste lobby enquanto a porta "
                   "8501 estiver fechada: quem pode hospedar é outro jogador, com endereço "
                   "público ou com roteador que abra as portas sozinho (UPnP ou NAT-PMP)."},
        NoticeCase{"LobbyPortTakenByAnotherMachine",
                   {"UPnP", {kUdp8500, kTcp8500}, {kTcp8501}, "203.0.113.7"},
                   true,
                   "Roteador (UPnP): porta 8500 aberta. O roteador recusou a porta 8501 (TCP) "
                   "(já em uso por outro computador, ou recusada pelo roteador): abra-a à mão, "
                   "para este computador. Ninguém de fora entra neste lobby enquanto a porta "
                   "8501 estiver fechada: quem pode hospedar é outro jogador, com endereço "
                   "público ou com roteador que abra as portas sozinho (UPnP ou NAT-PMP). Pela "
                   "internet, os outros entram por 203.0.113.7 — para o jogo, digite /changeip "
                   "203.0.113.7"},
        NoticeCase{"GarbageAddressIsNeverShown",
                   {"UPnP", {kTcp8501, kUdp8500, kTcp8500}, {}, "1.2.3.4<script>"},
                   true,
                   "Roteador (UPnP): portas 8501 e 8500 abertas. O roteador não informou um "
                   "endereço válido na internet."},
        NoticeCase{"AbsurdAddressIsNeverShown",
                   {"NAT-PMP", {kTcp8501, kUdp8500, kTcp8500}, {}, "0.0.0.0"},
                   true,
                   "Roteador (NAT-PMP): portas 8501 e 8500 abertas. O roteador não informou um "
                   "endereço válido na internet."},
        NoticeCase{"NoAddressAtAll",
                   {"UPnP", {kTcp8501, kUdp8500, kTcp8500}, {}, ""},
                   true,
                   "Roteador (UPnP): portas 8501 e 8500 abertas. O roteador não informou um "
                   "endereço válido na internet."},
        NoticeCase{"RouterBehindAnotherRouter",
                   {"UPnP", {kTcp8501, kUdp8500, kTcp8500}, {}, "192.168.1.254"},
                   true,
                   "Roteador (UPnP): portas 8501 e 8500 abertas. Mas o roteador tem o endereço "
                   "privado 192.168.1.254: há outro roteador entre ele e a internet, e lá as "
                   "portas continuam fechadas. Ninguém de fora entra neste lobby: quem pode "
                   "hospedar é outro jogador, com endereço público ou com roteador que abra as "
                   "portas sozinho (UPnP ou NAT-PMP)."},
        NoticeCase{"PlayerBehindAnotherRouter",
                   {"UPnP", {kUdp8500, kTcp8500}, {}, "10.0.0.2"},
                   false,
                   "Roteador (UPnP): porta 8500 aberta. Mas o roteador tem o endereço privado "
                   "10.0.0.2: há outro roteador entre ele e a internet, e lá as portas continuam "
                   "fechadas."},
        NoticeCase{"RouterBehindTheProvidersAndRefusingAll",
                   {"NAT-PMP", {}, {kTcp8501, kUdp8500, kTcp8500}, "100.72.3.9"},
                   true,
                   "Roteador (NAT-PMP): O roteador tem o endereço 100.72.3.9, do provedor de "
                   "internet (NAT de operadora, 100.64.0.0/10): o roteador do provedor fica entre "
                   "ele e a internet, e lá as portas continuam fechadas. Ninguém de fora entra "
                   "neste lobby: quem pode hospedar é outro jogador, com endereço público ou com "
                   "roteador que abra as portas sozinho (UPnP ou NAT-PMP)."},
        // miniupnpd with an outside address that is not public: "Connected", no address, and
        // every forward refused. Opening by hand would not help either.
        NoticeCase{"RouterWithoutAnAddressOfItsOwn",
                   {"UPnP", {}, {kTcp8501, kUdp8500, kTcp8500}, ""},
                   true,
                   "Roteador (UPnP): O roteador não tem endereço na internet: fica atrás de "
                   "outro roteador, ou do provedor de internet (NAT de operadora), e as portas "
                   "não se abrem para fora. Ninguém de fora entra neste lobby: quem pode "
                   "hospedar é outro jogador, com endereço público ou com roteador que abra as "
                   "portas sozinho (UPnP ou NAT-PMP)."},
        NoticeCase{"PlayerWithoutAnAddressOfItsOwn",
                   {"UPnP", {}, {kUdp8500, kTcp8500}, "0.0.0.0"},
                   false,
                   "Roteador (UPnP): O roteador não tem endereço na internet: fica atrás de "
                   "outro roteador, ou do provedor de internet (NAT de operadora), e as portas "
                   "não se abrem para fora."},
        // No router answered: what the line says depends on the machine's own address. A public
        // one is on the internet already, and the others come in there.
        NoticeCase{"NoRouterNeededOnAPublicAddress",
                   {"", {}, {kTcp8501, kUdp8500, kTcp8500}, ""},
                   true,
                   "Roteador: nenhum roteador respondeu, e este computador não precisa de um: o "
                   "endereço dele, 11.80.0.11, é público, na internet. Pela internet, os outros "
                   "entram por 11.80.0.11.",
                   "11.80.0.11"},
        NoticeCase{"PlayerNeedsNoRouterOnAPublicAddress",
                   {"", {}, {kUdp8500, kTcp8500}, ""},
                   false,
                   "Roteador: nenhum roteador respondeu, e este computador não precisa de um: o "
                   "endereço dele, 203.0.113.40, é público, na internet.",
                   "203.0.113.40"},
        NoticeCase{"NoRouterRightBehindTheProviders",
                   {"", {}, {kTcp8501, kUdp8500, kTcp8500}, ""},
                   true,
                   "Roteador: nenhum roteador respondeu. Este computador tem o endereço "
                   "100.64.3.2, do provedor de internet (NAT de operadora, 100.64.0.0/10): o "
                   "roteador do provedor fica entre ele e a internet, e as portas não se abrem "
                   "para fora. Ninguém de fora entra neste lobby: quem pode hospedar é outro "
                   "jogador, com endereço público ou com roteador que abra as portas sozinho "
                   "(UPnP ou NAT-PMP).",
                   "100.64.3.2"},
        NoticeCase{"PlayerRightBehindTheProviders",
                   {"", {}, {kUdp8500, kTcp8500}, ""},
                   false,
                   "Roteador: nenhum roteador respondeu. Este computador tem o endereço "
                   "100.127.0.9, do provedor de internet (NAT de operadora, 100.64.0.0/10): o "
                   "roteador do provedor fica entre ele e a internet, e as portas não se abrem "
                   "para fora.",
                   "100.127.0.9"},
        // An address that says nothing of the way out (none found, the hosts file's 127.0.1.1,
        // link-local) leaves the line of a machine behind a router: open the ports by hand.
        NoticeCase{"NoRouterAndNoAddressFound",
                   {"", {}, {kTcp8501, kUdp8500, kTcp8500}, ""},
                   true,
                   kOpenByHand,
                   "IP não detectado"},
        NoticeCase{"NoRouterOnLoopback",
                   {"", {}, {kUdp8500, kTcp8500}, ""},
                   false,
                   kPlayerOpensByHand,
                   "127.0.1.1"},
        NoticeCase{"NoRouterOnLinkLocal",
                   {"", {}, {kUdp8500, kTcp8500}, ""},
                   false,
                   kPlayerOpensByHand,
                   "169.254.7.7"},
        // A public address of its own and a router that answers too (a second line out): the
        // router's answer is what the line is about.
        NoticeCase{"RouterAnswersAPublicMachine",
                   {"UPnP", {kUdp8500, kTcp8500}, {}, "203.0.113.7"},
                   false,
                   "Roteador (UPnP): porta 8500 aberta.",
                   "11.80.0.12"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a host's line says nobody outside comes in, and only there, a relay server is worth
// asking; the line then tells its way in instead, and every other line stays as it is.
TEST_P(Notice, ThroughTheRelayServerWhereNobodyComesInAndNowhereElse) {
  const NoticeCase& c = GetParam();
  // The expected line itself tells which rows are closed to the outside, so the table needs no
  // column for it. Rewording that sentence in the table means changing it here too, or those rows
  // would be taken for reachable ones.
  const bool nobody = c.line.find("Ninguém de fora entra") != std::string::npos;
  // Hosts only: a player's line leaves the sentence out even behind a second router, as in
  // PlayerBehindAnotherRouter, so there `nobody` is no measure of being reachable.
  if (c.hosting) {
    // Equality checks both directions. LobbyPortTakenByAnotherMachine must give true although 8500
    // is open, and GamePortTakenByAnotherMachine false although 8500 is refused.
    EXPECT_EQ(HostUnreachable(c.outcome, c.ownAddress), nobody);
  }
  // In order: the server itself, the address where the others enter the lobby, and the one for
  // /changeip. All three differ, so two of them swapped in the line would fail the test.
  const ThroughServer server{"198.51.100.9:3478", "198.51.100.9:50123", "203.0.113.80"};
  // Converted like the line in Reads, so that the offsets taken from c.line below count the same
  // bytes in both strings.
  const std::string relayed =
      Utf8FromCp1252(DescribeOutcome(c.outcome, c.hosting, c.ownAddress, server));
  // The checks after this block need the sentence to be in c.line: without it, find would give
  // npos and substr would take the whole line.
  if (!nobody) {
    // Players end up here too, so being given a server must not change their line.
    EXPECT_EQ(relayed, c.line);
    return;
  }
  // A shorter text than the one searched for above, so a denial that goes on in other words is
  // caught as well.
  EXPECT_EQ(relayed.find("Ninguém de fora"), std::string::npos) << relayed;
  // What stands before the denial has to stay byte for byte. For NoRouter that is everything up to
  // "para este computador.", so the player still learns which ports to open by hand.
  EXPECT_EQ(relayed.substr(0, c.line.find(" Ninguém")), c.line.substr(0, c.line.find(" Ninguém")));
  // The text starts with a blank because the relay's way in follows the kept part as a sentence of
  // its own. The lobby's address carries a port, the one for /changeip does not.
  EXPECT_TRUE(
      relayed.ends_with(" Pelo servidor de retransmissão 198.51.100.9:3478, os outros "
                        "entram por 198.51.100.9:50123 — para o jogo, digite /changeip "
                        "203.0.113.80"))
      << relayed;
}

// A plain TEST beside the parameterized suite of the same name: gtest lists that one as
// Outcomes/Notice, so the two don't clash.
TEST(Notice, IsOneLineOfWindows1252WithoutControlBytes) {
  // The address is text that the router sends. The second one starts with a valid address and then
  // breaks the line, so looking at the beginning alone would let the break through; the third
  // starts with an escape byte.
  for (const char* address : {"203.0.113.7", "203.0.113.7\r\n/kick Ana", "\x1b[2J"}) {
    // A host with 8501 open, since only such a line gets as far as naming the outside address.
    const std::string line = DescribeOutcome({"UPnP", {kTcp8501}, {}, address}, true, "10.0.0.2");
    // The cast gives the byte's value whether char is signed or not: é is 0xE9, 233 and not -23.
    // The limit of 0x20 keeps out CR, LF, tab and ESC.
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << address;
  }
  // The dash is one byte in that code page.
  EXPECT_NE(DescribeOutcome({"UPnP", {kTcp8501}, {}, "203.0.113.7"}, true, "10.0.0.2").find('\x97'),
            std::string::npos);
}

}  // namespace
}  // namespace vh::router
