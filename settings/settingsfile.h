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
inline constexpr std::string_view kMainSection = "Principal";
inline constexpr std::string_view kNickKey = "Nick";
inline constexpr std::string_view kPastaKey = "Pasta";
// "0" turns the router's port forwards off; missing or anything else leaves them on.
inline constexpr std::string_view kNetworkSection = "Rede";
inline constexpr std::string_view kRouterKey = "Roteador";
// "0" turns off finding lobbies on the local network (asking and answering).
inline constexpr std::string_view kDiscoveryKey = "Descoberta";
// "0" turns off carrying the game's traffic through the programs (lobby/tunnel.h).
inline constexpr std::string_view kTunnelKey = "Tunel";
// "0" turns off the taskbar's nudge when a player arrives or names this one.
inline constexpr std::string_view kWindowSection = "Janela";
inline constexpr std::string_view kAlertKey = "Alerta";
// "0" keeps the failure log (kLogFileName, beside this file) on standard error only; missing or
// anything else writes it to the file too.
inline constexpr std::string_view kDiagnosticsSection = "Diagnostico";
inline constexpr std::string_view kLogKey = "Registro";
inline constexpr std::string_view kLogFileName = "vesk-holvane.log";
// "0" turns off receiving the host's map file when this player's differs or is missing.
inline constexpr std::string_view kGameSection = "Jogo";
inline constexpr std::string_view kReceiveMapsKey = "ReceberMapas";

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
