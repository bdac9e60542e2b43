// A stand-in for the game's network side, for the tests of matches across home routers
// (tools/test-nat.sh). It behaves as a peer-to-peer game does with the lobby's network file:
// reads the file named after -net (holvanenet.txt when there is none) in the current folder, binds
// UDP to the "interface" line's address and port, sends a numbered datagram to every "allow" line
// every 50 ms, and accepts only datagrams whose source address and port are an "allow" line's.
// It runs VH_NET_GAME_SECONDS seconds (10 by default), then writes standin-record.txt in the
// file's folder:
//
//   start-epoch-ms 1797000000123          the clock when it started
//   bind 10.0.0.2:8500 ok                 or: bind 203.0.113.7:8500 failed: <the system's reason>
//   peer 11.0.0.3:8500 first-ms 412 heard 180 rtt-p50-ms 2    (first-ms never, rtt-p50-ms -)
//   name Bia                              who sends: the player's name (-name), else the
//                                         interface line as written
//   sender Caio first-ms 412 via 11.0.0.3:8500                every sender heard, by its name,
//                                                             and the allow line its datagrams
//                                                             matched
//   stray 11.0.0.3:40112 datagrams 96 from Caio               a source no allow line names, and
//                                                             its sender's name
//   send-failures 3 Network is unreachable                    (only when a send failed)
//
// The name, not the interface line: where the program carries the game's traffic, every game
// binds the same loopback address, 127.0.0.1:8500, on its own machine.
//
// A datagram is text: "VHNG <sender's name> <seq> <sender's ms> <echo seq> <echo ms>
// <held ms>", where the echo is the last datagram the sender heard from this receiver (0 0 0
// before any) and how long the sender held it before this send, so the round trip is measured on
// the receiver's own clock without the up to 50 ms an echo waits for the next round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "udpsocket.h"

namespace vh::standin {
namespace {

using Clock = std::chrono::steady_clock;

struct NetFile {
  std::string interfaceText;  // as written, "A:8500"
  std::optional<Endpoint> interface;
  std::vector<Endpoint> allow;
};

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long value = std::strtol(port.c_str(), nullptr, 10);
  if (value <= 0 || value > 65535) return std::nullopt;
  return Endpoint{text.substr(0, colon), static_cast<std::uint16_t>(value)};
}

NetFile ReadNetFile(const std::string& name) {
  NetFile file;
  std::ifstream in(name, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("interface ")) {
      file.interfaceText = line.substr(10);
      file.interface = ParseEndpoint(file.interfaceText);
    } else if (line.starts_with("allow ")) {
      if (const auto e = ParseEndpoint(line.substr(6))) file.allow.push_back(*e);
    }
  }
  return file;
}

struct Peer {
  Endpoint at;
  long long firstMs = -1;
  long heard = 0;
  long echoSeq = 0;  // the last of its datagrams, echoed back to it
  long long echoMs = 0;
  long long echoHeardAt = 0;
  std::vector<long long> rtts;
};

struct Stray {
  long datagrams = 0;
  std::string says;
};

struct Message {
  std::string sender;
  long seq = 0;
  long long ms = 0;
  long echoSeq = 0;
  long long echoMs = 0;
  long long heldMs = 0;
};

std::optional<Message> ParseMessage(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  Message m;
  if (!(in >> magic >> m.sender >> m.seq >> m.ms >> m.echoSeq >> m.echoMs >> m.heldMs) ||
      magic != "VHNG") {
    return std::nullopt;
  }
  return m;
}

std::string Median(std::vector<long long> values) {
  if (values.empty()) return "-";
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return std::to_string(values[values.size() / 2]);
}

int Seconds() {
  const char* text = std::getenv("VH_NET_GAME_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 10;
}

std::string NetFileName(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-net") return argv[i + 1];
  }
  return "holvanenet.txt";
}

// The value of -name (the lobby passes the player's nickname), else the interface line.
std::string Name(int argc, char** argv, const std::string& interfaceText) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-name" && argv[i + 1][0] != '\0') return argv[i + 1];
  }
  return interfaceText;
}

int Run(int argc, char** argv) {
  const auto epochMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const Clock::time_point start = Clock::now();
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  const NetFile file = ReadNetFile(NetFileName(argc, argv));
  std::vector<Peer> peers;
  for (const Endpoint& e : file.allow) {
    Peer p;
    p.at = e;
    peers.push_back(p);
  }

  std::ostringstream record;
  record << "start-epoch-ms " << epochMs << "\n";
  UdpSocket socket;
  std::optional<std::string> bindError = "no interface line";
  if (file.interface) bindError = socket.Bind(*file.interface);
  record << "bind " << file.interfaceText << (bindError ? " failed: " + *bindError : " ok") << "\n";
  const std::string name = Name(argc, argv, file.interfaceText);
  record << "name " << name << "\n";

  std::map<std::string, Stray> strays;
  // Each sender by its name: two allow lines may be one address (two players behind one router).
  std::map<std::string, std::pair<long long, std::string>> senders;
  long sendFailures = 0;
  std::string sendFailure;
  // A game that cannot bind its port plays alone: it hears nobody and sends nothing.
  const long long endMs = bindError ? 0 : Seconds() * 1000LL;
  // 50 ms between rounds: the pace of a game's network frames.
  constexpr long long kRoundMs = 50;
  long seq = 0;
  long long nextSend = 0;
  while (since() < endMs) {
    if (since() >= nextSend) {
      ++seq;
      for (Peer& p : peers) {
        const std::string text = "VHNG " + name + " " + std::to_string(seq) + " " +
                                 std::to_string(since()) + " " + std::to_string(p.echoSeq) + " " +
                                 std::to_string(p.echoMs) + " " +
                                 std::to_string(p.echoSeq > 0 ? since() - p.echoHeardAt : 0);
        if (const auto error = socket.SendTo(p.at, text)) {
          ++sendFailures;
          sendFailure = *error;
        }
      }
      nextSend += kRoundMs;
    }
    const auto wait = std::max<long long>(0, std::min(nextSend, endMs) - since());
    const auto got = socket.Receive(static_cast<int>(wait));
    if (!got) continue;
    const auto message = ParseMessage(got->bytes);
    const auto peer =
        std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.at == got->from; });
    if (peer == peers.end()) {
      Stray& s = strays[Text(got->from)];
      ++s.datagrams;
      if (message) s.says = message->sender;
      continue;
    }
    if (!message) continue;
    const long long now = since();
    if (peer->firstMs < 0) peer->firstMs = now;
    senders.try_emplace(message->sender, now, Text(peer->at));
    ++peer->heard;
    peer->echoSeq = message->seq;
    peer->echoMs = message->ms;
    peer->echoHeardAt = now;
    if (message->echoSeq > 0) peer->rtts.push_back(now - message->echoMs - message->heldMs);
  }

  for (const Peer& p : peers) {
    record << "peer " << Text(p.at) << " first-ms "
           << (p.firstMs < 0 ? "never" : std::to_string(p.firstMs)) << " heard " << p.heard
           << " rtt-p50-ms " << Median(p.rtts) << "\n";
  }
  for (const auto& [sender, first] : senders) {
    record << "sender " << sender << " first-ms " << first.first << " via " << first.second << "\n";
  }
  for (const auto& [from, s] : strays) {
    record << "stray " << from << " datagrams " << s.datagrams << " from "
           << (s.says.empty() ? "?" : s.says) << "\n";
  }
  if (sendFailures > 0) record << "send-failures " << sendFailures << " " << sendFailure << "\n";

  // Written whole under another name first, so a reader never sees half a record.
  const std::string netFile = NetFileName(argc, argv);
  const auto slash = netFile.find_last_of("/\\");
  const std::string recordFile =
      (slash == std::string::npos ? std::string() : netFile.substr(0, slash + 1)) +
      "standin-record.txt";
  {
    std::ofstream out(recordFile + ".part", std::ios::binary | std::ios::trunc);
    out << record.str();
    if (!out.flush()) return 1;
  }
  std::remove(recordFile.c_str());
  return std::rename((recordFile + ".part").c_str(), recordFile.c_str()) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vh::standin

int main(int argc, char** argv) {
  return vh::standin::Run(argc, argv);
}
