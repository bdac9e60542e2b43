/*
 * Chooses between two candidate addresses for the game's interface, and turns an address list into
 * the network file's text and writes it. The first address becomes the interface line and the rest
 * become allow lines, so the caller's order matters.
 */
#include "game/netconfig.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/game.h"
#include "base/ipv4.h"

namespace vh {
namespace {

// The unsigned cast keeps bytes from 0x80 up, which are negative where char is signed. Dropping CR
// and LF stops an address from starting a line of its own.
std::string WithoutControlBytes(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out;
}

bool IsOwn(const std::string& address, const std::vector<std::uint32_t>& own) {
  const auto parsed = ParsePlainIPv4(address);
  return parsed && std::find(own.begin(), own.end(), *parsed) != own.end();
}

}  // namespace

std::string GameInterfaceAddress(const std::string& announced, const std::string& localAddress,
                                 const std::vector<std::uint32_t>& own) {
  // The local address wins only if it is in own and the announced one is not; if neither is,
  // announced stays.
  if (IsOwn(announced, own) || !IsOwn(localAddress, own)) return announced;
  return localAddress;
}

std::string NetConfigText(const std::vector<std::string>& addresses) {
  std::string text;
  const auto line = [&text](std::string_view keyword, std::string_view address) {
    text.append(keyword);
    text.append(WithoutControlBytes(address));
    text.push_back(':');
    text.append(std::to_string(kGamePort));
    text.append("\r\n");
  };
  line("interface ", addresses.empty() ? std::string_view() : addresses.front());
  text.append("mode peer\r\n");
  for (std::size_t i = 1; i < addresses.size(); ++i) line("allow ", addresses[i]);
  return text;
}

std::optional<std::string> WriteNetConfigFile(const std::string& fileName,
                                              const std::vector<std::string>& addresses) {
  const std::string text = NetConfigText(addresses);
  // Binary mode keeps each \r\n as written on every platform.
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) return std::strerror(errno);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check below also catches late write errors.
  file.close();
  if (file.fail()) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace vh
