// Finding lobbies on the local network: the query and answer datagrams on UDP port 8502, what
// they may hold, where queries go and how often a lobby answers.
//
//   query  = "VKHVQ1" 122%x00              ; always exactly kQuerySize (128) bytes
//   answer = "VKHVA1" LF nick LF players LF running LF address LF
//   nick    = 1*64 bytes 0x21-0xFE but "-", ",", ":" and 0x7F   ; Windows-1252
//   players = "1"-"999", no leading zero
//   running = "0" / "1"                   ; "1": a match is under way
//   address = dotted IPv4, four numbers 0-255 without leading zeros, first 1-223
//
// The largest answer is 6 + 1 + 64 + 1 + 3 + 1 + 1 + 1 + 15 + 1 = 94 bytes, under the query's
// 128: a lobby never sends more than it was sent, so a forged sender address gains nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4.h"
#include "base/tokenbucket.h"
#include "platform/interfaces.h"

namespace vh {

inline constexpr std::uint16_t kDiscoveryPort = 8502;
inline constexpr std::size_t kQuerySize = 128;
inline constexpr std::size_t kMaxNickInAnswer = 64;

// What a lobby tells about itself; nothing else is ever sent.
struct LobbyAnswer {
  std::string nick;  // Windows-1252
  int players = 1;
  bool matchRunning = false;
  std::string address;  // where to join, dotted
  friend bool operator==(const LobbyAnswer&, const LobbyAnswer&) = default;
};

std::string MakeQuery();
bool IsQuery(std::string_view datagram);

// The answer's bytes; a nickname's bytes that do not fit or are not allowed are left out, and
// the player count is held to 1-999. Never longer than kQuerySize.
std::string MakeAnswer(const LobbyAnswer& answer);
// nullopt unless the datagram is exactly an answer as above.
std::optional<LobbyAnswer> ParseAnswer(std::string_view datagram);

// Where a query goes: the subnet-directed broadcast of every interface that is up and carries
// broadcasts (Windows sends 255.255.255.255 out of one interface only, often a virtual one), then
// 255.255.255.255 for the rest; each address once.
std::vector<std::uint32_t> QueryTargets(const std::vector<Ipv4Interface>& interfaces);

// The address of this machine that a querier at `querier` reaches: the interface whose subnet
// holds it (loopback included). nullopt when no interface's subnet does.
std::optional<std::uint32_t> AddressFacing(const std::vector<Ipv4Interface>& interfaces,
                                           std::uint32_t querier);

// The line the address box's completion shows for a lobby, Windows-1252:
// "10.0.0.7 - Ana (3 jogadores)" or "... (1 jogador, em partida)".
std::string DescribeLobby(const LobbyAnswer& answer);

// How many answers a lobby may send: `perSecond` on average, `burst` at once. A flood of queries
// (thousands a second, perhaps with forged senders) gets at most that many answers (a
// TokenBucket).
class AnswerBudget {
 public:
  AnswerBudget(int perSecond, int burst) : bucket_(perSecond, burst) {}
  // Takes one answer's worth at the time `nowMs` (a monotonic millisecond clock).
  bool Take(std::uint64_t nowMs) {
    return bucket_.Take(std::chrono::milliseconds(static_cast<std::int64_t>(nowMs)));
  }

 private:
  TokenBucket bucket_;
};

}  // namespace vh
