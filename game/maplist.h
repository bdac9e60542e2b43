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

}  // namespace vh
