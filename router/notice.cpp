#include "router/notice.h"

#include <algorithm>
#include <set>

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

}  // namespace

std::string DescribeOutcome(const Outcome& outcome, bool hosting) {
  const std::string who = outcome.method.empty() ? "Roteador" : "Roteador (" + outcome.method + ")";
  std::vector<Port> wanted = outcome.opened;
  wanted.insert(wanted.end(), outcome.refused.begin(), outcome.refused.end());

  if (outcome.method.empty()) {
    return W(who + ": nenhum roteador respondeu (UPnP ou NAT-PMP). Para jogar pela internet, " +
             Plural(wanted, "abra à mão a porta ", "abra à mão as portas ") + HandList(wanted) +
             " no roteador, para este computador.");
  }
  std::string line = who + ": ";
  if (!outcome.opened.empty()) {
    line += Plural(outcome.opened, "porta ", "portas ") + NumberList(outcome.opened) +
            Plural(outcome.opened, " aberta.", " abertas.");
  }
  if (!outcome.refused.empty()) {
    if (!outcome.opened.empty()) line += " ";
    line += "O roteador recusou " + Plural(outcome.refused, "a porta ", "as portas ") +
            HandList(outcome.refused) +
            " (já em uso por outro computador, ou recusada pelo roteador): " +
            Plural(outcome.refused, "abra-a", "abra-as") + " à mão, para este computador.";
  }
  if (outcome.opened.empty() || !hosting) return W(line);

  const std::string& address = outcome.externalAddress;
  switch (ClassifyExternal(address)) {
    case AddressKind::Public:
      line += " Pela internet, os outros entram por " + address +
              " — para o jogo, digite /changeip " + address;
      break;
    case AddressKind::Private:
      line += " Mas o roteador tem o endereço privado " + address +
              ": há outro roteador entre ele e a internet, e lá as portas continuam fechadas.";
      break;
    case AddressKind::Unusable:
    case AddressKind::Invalid:
      line += " O roteador não informou um endereço válido na internet.";
      break;
  }
  return W(line);
}

}  // namespace vh::router
