/*
 * Turns the settings text into a filled Switches value in one pass, with no file access of its
 * own. ReadSwitches compares each switch's value with "0", then hands the same text to
 * ReadRelayServer, which yields a relay only when address, user and password all pass. A rejected
 * relay leaves the switches untouched and adds one problem line.
 */
#include "settings/switches.h"

#include "base/text.h"
#include "settings/checks.h"
#include "settings/ini.h"
#include "settings/settingsfile.h"

namespace vh {
namespace {

// STUN's USERNAME holds under 513 bytes of UTF-8 (RFC 8489 section 14.3).
constexpr std::size_t kMaxUserBytes = 512;

std::optional<RelayServer> ReadRelayServer(std::string_view text,
                                           std::vector<std::string>& problems) {
  const auto& keys = kSettingsKeys.network;
  const std::string server = ini::GetValue(text, keys.name, keys.server);
  const std::string user = ini::GetValue(text, keys.name, keys.user);
  // Held as a Secret from here, so each early return below overwrites this copy.
  Secret password(ini::GetValue(text, keys.name, keys.password));
  if (server.empty()) {
    // All three values empty is the ordinary unset case and reports nothing.
    if (!user.empty() || !password.empty()) {
      problems.push_back(W("[Rede] Usuario e Senha sem Servidor: não servem para nada"));
    }
    return std::nullopt;
  }
  const std::optional<JoinTarget> at = ParseAddressAndPort(server);
  if (!at) {
    problems.push_back(
        W("[Rede] Servidor não é um endereço IPv4 com porta opcional (203.0.113.7 ou "
          "203.0.113.7:3478): o servidor de retransmissão fica desligado"));
    return std::nullopt;
  }
  if (user.empty() || password.empty()) {
    problems.push_back(
        W("[Rede] Servidor sem Usuario ou sem Senha: o servidor de retransmissão fica desligado"));
    return std::nullopt;
  }
  // Measured after conversion, since one Windows-1252 byte can become two or three in UTF-8: 300
  // bytes of "é" become 600 and are refused.
  if (Utf8FromCp1252(user).size() > kMaxUserBytes) {
    problems.push_back(
        W("[Rede] Usuario passa de 512 bytes: o servidor de retransmissão fica desligado"));
    return std::nullopt;
  }
  return RelayServer{at->address, at->port.value_or(kRelayServerPort), user, std::move(password)};
}

}  // namespace

Switches ReadSwitches(std::string_view settingsText, std::vector<std::string>* problems) {
  // A missing key reads as empty, which differs from "0", and so does "00".
  const auto on = [settingsText](std::string_view section, std::string_view key) {
    return ini::GetValue(settingsText, section, key) != "0";
  };
  const SettingsKeys& keys = kSettingsKeys;
  Switches s;
  s.router = on(keys.network.name, keys.network.router);
  s.discovery = on(keys.network.name, keys.network.discovery);
  s.tunnel = on(keys.network.name, keys.network.tunnel);
  s.alert = on(keys.window.name, keys.window.alert);
  s.log = on(keys.diagnostics.name, keys.diagnostics.log);
  s.receiveMaps = on(keys.game.name, keys.game.receiveMaps);
  // Collected locally because ReadRelayServer needs a list even when the caller passes none; the
  // caller's earlier lines are kept.
  std::vector<std::string> found;
  s.relay = ReadRelayServer(settingsText, found);
  if (problems) problems->insert(problems->end(), found.begin(), found.end());
  return s;
}

}  // namespace vh
