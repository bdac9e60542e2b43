// The settings file's optional switches, read once when the program starts. Each is on unless
// its key says "0"; they are only read, never written, so a file without them stays as it was.
#pragma once

#include <string_view>

namespace vh {

struct Switches {
  bool router = true;       // [Rede] Roteador: the router's port forwards
  bool discovery = true;    // [Rede] Descoberta: finding lobbies on the local network
  bool tunnel = true;       // [Rede] Tunel: the game's traffic through the programs
  bool alert = true;        // [Janela] Alerta: the taskbar's nudge
  bool log = true;          // [Diagnostico] Registro: the failure log's file
  bool receiveMaps = true;  // [Jogo] ReceberMapas: the host's map file received when it differs
};

// From the settings file's whole text.
Switches ReadSwitches(std::string_view settingsText);

}  // namespace vh
