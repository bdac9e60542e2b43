// The settings file's optional switches, read once when the program starts. Each is on unless
// its key says "0"; they are only read, never written, so a file without them stays as it was.
// Beside them, the relay server a host without a way in may go through, likewise only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/secret.h"

namespace vh {

// The relay server's port when [Rede] Servidor names none: TURN's (RFC 8656).
inline constexpr std::uint16_t kRelayServerPort = 3478;

// [Rede] Servidor=<address>[:port], Usuario, Senha: a TURN server with long-term credentials
// (RFC 8489 section 9.2). The password itself is kept: the key a client signs with,
// MD5(user:realm:password), needs the realm, which only the server's first answer tells. The
// user and the password are never logged or shown; a problem line names the key, not the value.
struct RelayServer {
  std::string address;  // dotted IPv4
  std::uint16_t port = kRelayServerPort;
  std::string user;  // Windows-1252, as the file holds it
  Secret password;
};

struct Switches {
  bool router = true;       // [Rede] Roteador: the router's port forwards
  bool discovery = true;    // [Rede] Descoberta: finding lobbies on the local network
  bool tunnel = true;       // [Rede] Tunel: the game's traffic through the programs
  bool alert = true;        // [Janela] Alerta: the taskbar's nudge
  bool log = true;          // [Diagnostico] Registro: the failure log's file
  bool receiveMaps = true;  // [Jogo] ReceberMapas: the host's map file received when it differs
  // [Rede] Servidor with its credentials; none when unset or unusable.
  std::optional<RelayServer> relay;
};

// From the settings file's whole text. Each value that is there but cannot be used adds a line
// to `problems` (if given) that says which key and why, never what it holds.
Switches ReadSwitches(std::string_view settingsText, std::vector<std::string>* problems = nullptr);

}  // namespace vh
