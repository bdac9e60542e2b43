/*
 * Builds and checks the datagrams by which a program asks for lobbies and a lobby answers, and
 * works out which addresses to ask and which of its own to give. A query is a fixed block compared
 * whole; an answer is LF-terminated text cut field by field, and one bad field rejects it all. The
 * functions share no state and do no socket work. IPv4 addresses are handled as numbers with the
 * first octet in the top byte, which the mask arithmetic relies on.
 */
#include "lobby/discovery.h"

#include <algorithm>

namespace vh {
namespace {

constexpr std::string_view kQueryMagic = "VKHVQ1";
constexpr std::string_view kAnswerMagic = "VKHVA1";

bool NickByte(unsigned char c) {
  return c > 0x20 && c != 0x7F && c != 0xFF && c != '-' && c != ',' && c != ':';
}

// Cuts the next LF-terminated field off `rest`; nullopt when there is no LF.
std::optional<std::string_view> NextField(std::string_view& rest) {
  // Without an LF `rest` stays as it was, so each later call on it fails too. The field is a view
  // into the caller's bytes, not a copy.
  const auto lf = rest.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  return field;
}

std::optional<int> ParsePlayers(std::string_view text) {
  // Digits only: from_chars would take a sign ("-3").
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  // At most three digits get here, so the value cannot pass 999 or overflow.
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string MakeQuery() {
  std::string query(kQueryMagic);
  query.resize(kQuerySize, '\0');
  return query;
}

bool IsQuery(std::string_view datagram) {
  return datagram == MakeQuery();
}

std::string MakeAnswer(const LobbyAnswer& answer) {
  std::string nick;
  for (const char c : answer.nick) {
    if (nick.size() == kMaxNickInAnswer) break;
    if (NickByte(static_cast<unsigned char>(c))) nick.push_back(c);
  }
  const int players = std::clamp(answer.players, 1, 999);
  return std::string(kAnswerMagic) + "\n" + nick + "\n" + std::to_string(players) + "\n" +
         (answer.matchRunning ? "1" : "0") + "\n" + answer.address + "\n";
}

std::optional<LobbyAnswer> ParseAnswer(std::string_view datagram) {
  if (datagram.size() > kQuerySize) return std::nullopt;
  std::string_view rest = datagram;
  const auto magic = NextField(rest);
  const auto nick = NextField(rest);
  const auto players = NextField(rest);
  const auto running = NextField(rest);
  const auto address = NextField(rest);
  // A missing LF makes every later field nullopt, so testing the last one covers the four before
  // it. Bytes after the fifth LF reject the datagram.
  if (!address || !rest.empty() || *magic != kAnswerMagic) return std::nullopt;
  if (nick->empty() || nick->size() > kMaxNickInAnswer) return std::nullopt;
  if (!std::all_of(nick->begin(), nick->end(),
                   [](char c) { return NickByte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const auto count = ParsePlayers(*players);
  if (!count || (*running != "0" && *running != "1")) return std::nullopt;
  const auto dotted = ParsePlainIPv4(*address);
  // Nothing to join at 0.x, multicast or reserved addresses.
  if (!dotted || (*dotted >> 24) == 0 || (*dotted >> 24) > 223) return std::nullopt;
  return LobbyAnswer{std::string(*nick), *count, *running == "1", std::string(*address)};
}

std::vector<std::uint32_t> QueryTargets(const std::vector<Ipv4Interface>& interfaces) {
  std::vector<std::uint32_t> targets;
  const auto add = [&](std::uint32_t target) {
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
      targets.push_back(target);
    }
  };
  for (const Ipv4Interface& i : interfaces) {
    // A /31 or /32 has no broadcast address of its own (RFC 3021).
    if (i.loopback || !i.broadcast || (~i.netmask) < 3) continue;
    add(i.address | ~i.netmask);
  }
  add(0xFFFFFFFFu);
  return targets;
}

std::optional<std::uint32_t> AddressFacing(const std::vector<Ipv4Interface>& interfaces,
                                           std::uint32_t querier) {
  // The longest prefix wins, as in routing: a /24 inside a /16 is the nearer network.
  const Ipv4Interface* best = nullptr;
  for (const Ipv4Interface& i : interfaces) {
    if ((i.address & i.netmask) != (querier & i.netmask)) continue;
    if (!best || i.netmask > best->netmask) best = &i;
  }
  if (!best) return std::nullopt;
  return best->address;
}

std::string DescribeLobby(const LobbyAnswer& answer) {
  std::string text = answer.address + " - " + answer.nick + " (" + std::to_string(answer.players) +
                     (answer.players == 1 ? " jogador" : " jogadores");
  if (answer.matchRunning) text += ", em partida";
  return text + ")";
}

}  // namespace vh
