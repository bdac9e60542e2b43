/*
 * Puts kNoMap ahead of the files, which keep their given order: file i becomes entry i + 1.
 */
#include "game/maplist.h"

#include "game/arguments.h"

namespace vh {

MapList BuildMapList(const std::optional<std::vector<std::string>>& files) {
  MapList list;
  list.entries.emplace_back(kNoMap);
  if (!files) return list;
  list.entries.insert(list.entries.end(), files->begin(), files->end());
  list.selected = 0;
  return list;
}

}  // namespace vh
