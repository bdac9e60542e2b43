// The map list: "(none)" first, then the map files of the game folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct MapList {
  std::vector<std::string> entries;
  int selected = -1;  // -1: nothing selected
};

// `files` is the folder's map files, or nullopt when the folder does not exist. A missing folder
// leaves "(none)" alone and unselected, so "Seleciona mapa" has nothing to pick; a folder that
// exists selects "(none)", even when it holds no maps.
MapList BuildMapList(const std::optional<std::vector<std::string>>& files);

// "*.MAP" as Windows matches it: without regard to case.
bool MatchesMapPattern(std::string_view name);

// The order of a Windows folder listing (NTFS keeps names sorted by their upper-case form), for
// file systems whose listing order means nothing. Ties keep a fixed order by the bytes.
void SortAsFolderListing(std::vector<std::string>& names);

}  // namespace vh
