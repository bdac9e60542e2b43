// The game folder's side of the map exchange: a player's own file of the host's map's name
// compared with it, and the host's file put in place, the player's own kept under another name.
// Plain C++ over platform/mapfiles.h; every name it is given has passed IsPlainMapName.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lobby/mapshare.h"

namespace vh::mapshare {

class MapFolder {
 public:
  struct Compared {
    State state = State::Missing;
    // What the player is told besides: a file of the same bytes whose name differed only in
    // case now has the host's.
    std::vector<std::string> lines;
  };
  // The player's file that Windows takes for `info.name` (the exact name first), against the
  // host's. An empty or missing folder has nothing: Missing.
  Compared Compare(const std::string& folder, const MapInfo& info);

  struct Installed {
    bool ok = false;
    std::vector<std::string> lines;  // each kept file, or why nothing changed
  };
  // Writes `bytes` (already checked against info.digest) to a temporary name in the folder, moves
  // the player's own files of that name aside and renames the temporary into place; on any
  // failure everything is put back as it was and the temporary removed. A file moved aside that
  // this program itself received earlier (its digest is one it put in place) is removed instead.
  Installed Install(const std::string& folder, const MapInfo& info, std::string_view bytes);

 private:
  // A file's digest is read again only after kDigestLife: a host that sends its map's
  // description over and over makes this player read a 16 MiB file once, not every time.
  static constexpr std::chrono::seconds kDigestLife{10};
  struct Known {
    std::string digest;
    std::chrono::steady_clock::time_point when;
  };
  std::map<std::string, Known> digests_;  // by folder "\n" name
  // The digests of the files this program has put in place: only those are ever replaced.
  std::set<std::string> received_;
};

}  // namespace vh::mapshare
