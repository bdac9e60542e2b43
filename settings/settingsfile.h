// The settings file "ruzazezu.ini": where it lives, and reading and writing it as a whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini.h"

namespace vh {

inline constexpr std::string_view kSettingsFileName = "ruzazezu.ini";
// The failure log, beside the settings file.
inline constexpr std::string_view kLogFileName = "vesk-holvane.log";

// The sections and keys of the file, as it spells them: kSettingsKeys.network.router. A switch is
// on unless its value is "0" (missing, or anything else, leaves it on).
struct SettingsKeys {
  struct {
    std::string_view name = "Principal", nick = "Nick", pasta = "Pasta";
  } main;
  // Switches: the router's port forwards; finding lobbies on the local network (asking and
  // answering); carrying the game's traffic through the programs (lobby/tunnel.h). Then the
  // relay server, "<address>[:port]", with its user and password (settings/switches.h).
  struct {
    std::string_view name = "Rede", router = "Roteador", discovery = "Descoberta", tunnel = "Tunel";
    std::string_view server = "Servidor", user = "Usuario", password = "Senha";
  } network;
  // Switch: the taskbar's nudge when a player arrives or names this one.
  struct {
    std::string_view name = "Janela", alert = "Alerta";
  } window;
  // Switch: the failure log (kLogFileName) written to the file too; off, to standard error only.
  struct {
    std::string_view name = "Diagnostico", log = "Registro";
  } diagnostics;
  // Switch: receiving the host's map file when this player's differs or is missing.
  struct {
    std::string_view name = "Jogo", receiveMaps = "ReceberMapas";
  } game;
};
inline constexpr SettingsKeys kSettingsKeys;

struct SettingsLocation {
  // Where the file is read and written.
  std::filesystem::path file;
  // Read instead while `file` does not exist yet: the file beside a program whose folder the user
  // may not write. Empty when there is none.
  std::filesystem::path seed;
};

// The file sits beside the program. When the program's folder cannot be written (a program
// installed for everyone), it goes to the user's configuration folder, and the one beside the
// program, if any, is where that copy starts from.
SettingsLocation ChooseSettingsLocation(const std::filesystem::path& programFolder,
                                        bool programFolderWritable,
                                        const std::optional<std::filesystem::path>& userFolder);

class SettingsFile {
 public:
  explicit SettingsFile(SettingsLocation where) : where_(std::move(where)) {}

  const std::filesystem::path& path() const { return where_.file; }
  // The whole text; nullopt when there is no such file (a folder of that name is no file).
  std::optional<std::string> Load() const;
  // Applies the changes in one replacement of the file, keeping every other line. Returns the
  // reason when the file cannot be written.
  std::optional<std::string> Store(const std::vector<ini::Change>& changes) const;

 private:
  SettingsLocation where_;
};

}  // namespace vh
