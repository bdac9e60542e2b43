#include "router/notice.h"

#include <algorithm>
#include <set>

#include "base/game.h"
#include "base/text.h"
#include "router/address.h"

namespace vh::router {
namespace {

// "8501 e 8500", "8501, 8500 e 8502": each number once, whatever its protocols, in order of
// first appearance.
std::string NumberList(const std::vector<Port>& ports) {
  std::vector<std::uint16_t> numbers;
  for (const Port& p : ports) {
    if (std::find(numbers.begin(), numbers.end(), p.number) == numbers.end()) {
      numbers.push_back(p.number);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " e " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

// "TCP 8501 e 8500 (UDP e TCP)": what the player opens by hand.
std::string HandList(const std::vector<Port>& ports) {
  std::string text;
  std::vector<std::uint16_t> numbers;
  for (const Port& p : ports) {
    if (std::find(numbers.begin(), numbers.end(), p.number) == numbers.end()) {
      numbers.push_back(p.number);
    }
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " e " : ", ";
    bool tcp = false;
    bool udp = false;
    for (const Port& p : ports) {
      if (p.number != numbers[i]) continue;
      (p.protocol == Protocol::Tcp ? tcp : udp) = true;
    }
    text += std::to_string(numbers[i]);
    text += tcp && udp ? " (UDP e TCP)" : tcp ? " (TCP)" : " (UDP)";
  }
  return text;
}

std::string Plural(const std::vector<Port>& ports, const char* one, const char* many) {
  std::set<std::uint16_t> numbers;
  for (const Port& p : ports) numbers.insert(p.number);
  return numbers.size() == 1 ? one : many;
}

// The TCP ports refused that are not the game's: the host's lobby port, which nobody outside can
// come in through while it stays closed.
std::vector<Port> LobbyPorts(const std::vector<Port>& ports) {
  std::vector<Port> lobby;
  for (const Port& p : ports) {
    if (p.protocol == Protocol::Tcp && p.number != kGamePort) lobby.push_back(p);
  }
  return lobby;
}

// Where nobody outside can come in, the host reads who can host instead: the program cannot know
// the other players before they have joined, so it names what they need. `until` says what would
// let them in, if anything.
std::string NobodyComesIn(const std::string& until) {
  return " Ninguém de fora entra neste lobby" + until +
         ": quem pode hospedar é outro jogador, com endereço público ou com roteador que abra as "
         "portas sozinho (UPnP ou NAT-PMP).";
}

// After an address of carrier-grade NAT, whether the router's or this machine's own.
constexpr const char* kProvidersNat =
    ", do provedor de internet (NAT de operadora, 100.64.0.0/10): o roteador do provedor fica "
    "entre ele e a internet";

std::string UntilOpened(const std::vector<Port>& lobby) {
  return NobodyComesIn(" enquanto " + Plural(lobby, "a porta ", "as portas ") + NumberList(lobby) +
                       Plural(lobby, " estiver fechada", " estiverem fechadas"));
}

std::string ComeInThrough(const ThroughServer& server) {
  return " Pelo servidor de retransmissão " + server.server + ", os outros entram por " +
         server.relayed + " — para o jogo, digite /changeip " + server.outside;
}

// A router that is not on the internet itself: what it opens, or what is opened on it by hand,
// reaches only the network between it and the next router. A router that opens nothing and
// gives no address of its own is taken for one: miniupnpd behind carrier-grade NAT answers
// thus, "Connected" and an empty address.
bool BehindAnotherRouter(const Outcome& outcome, AddressKind kind) {
  return kind == AddressKind::Private || kind == AddressKind::Carrier ||
         (outcome.opened.empty() && kind != AddressKind::Public);
}

}  // namespace

bool HostUnreachable(const Outcome& outcome, std::string_view ownAddress) {
  if (outcome.method.empty()) return ClassifyExternal(ownAddress) != AddressKind::Public;
  return BehindAnotherRouter(outcome, ClassifyExternal(outcome.externalAddress)) ||
         !LobbyPorts(outcome.refused).empty();
}

std::string DescribeOutcome(const Outcome& outcome, bool hosting, std::string_view ownAddress,
                            const std::optional<ThroughServer>& server) {
  // Where nobody comes in through the router, the relay server's way in is told instead.
  const auto nobody = [&](const std::string& said) {
    return server ? ComeInThrough(*server) : said;
  };
  const std::string who = outcome.method.empty() ? "Roteador" : "Roteador (" + outcome.method + ")";
  std::vector<Port> wanted = outcome.opened;
  wanted.insert(wanted.end(), outcome.refused.begin(), outcome.refused.end());

  if (outcome.method.empty()) {
    // No router answers a machine that sits on the internet itself, or right behind the
    // provider's own router: the first needs none, and nothing this machine could open reaches
    // the second.
    const std::string own(ownAddress);
    std::string line = who + ": nenhum roteador respondeu";
    switch (ClassifyExternal(own)) {
      case AddressKind::Public:
        line += ", e este computador não precisa de um: o endereço dele, " + own +
                ", é público, na internet.";
        if (hosting) line += " Pela internet, os outros entram por " + own + ".";
        break;
      case AddressKind::Carrier:
        line += ". Este computador tem o endereço " + own + kProvidersNat +
                ", e as portas não se abrem para fora.";
        if (hosting) line += nobody(NobodyComesIn(""));
        break;
      default:
        line += " (UPnP ou NAT-PMP). Para jogar pela internet, " +
                Plural(wanted, "abra à mão a porta ", "abra à mão as portas ") + HandList(wanted) +
                " no roteador, para este computador.";
        if (hosting) line += nobody(UntilOpened(LobbyPorts(wanted)));
    }
    return W(line);
  }
  std::string line = who + ": ";
  if (!outcome.opened.empty()) {
    line += Plural(outcome.opened, "porta ", "portas ") + NumberList(outcome.opened) +
            Plural(outcome.opened, " aberta.", " abertas.");
  }

  const std::string& address = outcome.externalAddress;
  const AddressKind kind = ClassifyExternal(address);
  if (BehindAnotherRouter(outcome, kind)) {
    line += outcome.opened.empty() ? "O roteador" : " Mas o roteador";
    if (kind == AddressKind::Private) {
      line += " tem o endereço privado " + address +
              ": há outro roteador entre ele e a internet, e lá as portas continuam fechadas.";
    } else if (kind == AddressKind::Carrier) {
      line += " tem o endereço " + address + kProvidersNat + ", e lá as portas continuam fechadas.";
    } else {
      line +=
          " não tem endereço na internet: fica atrás de outro roteador, ou do provedor de "
          "internet (NAT de operadora), e as portas não se abrem para fora.";
    }
    if (hosting) line += nobody(NobodyComesIn(""));
    return W(line);
  }

  if (!outcome.refused.empty()) {
    if (!outcome.opened.empty()) line += " ";
    line += "O roteador recusou " + Plural(outcome.refused, "a porta ", "as portas ") +
            HandList(outcome.refused) +
            " (já em uso por outro computador, ou recusada pelo roteador): " +
            Plural(outcome.refused, "abra-a", "abra-as") + " à mão, para este computador.";
  }
  if (!hosting) return W(line);

  const std::vector<Port> closed = LobbyPorts(outcome.refused);
  if (!closed.empty()) {
    line += nobody(UntilOpened(closed));
    if (server) return W(line);
  }
  if (!outcome.opened.empty()) {
    if (kind == AddressKind::Public) {
      line += " Pela internet, os outros entram por " + address +
              " — para o jogo, digite /changeip " + address;
    } else {
      line += " O roteador não informou um endereço válido na internet.";
    }
  }
  return W(line);
}

}  // namespace vh::router
