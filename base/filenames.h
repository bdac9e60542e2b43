// File names as Windows treats them: the map pattern, the listing order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vh {

// "*.MAP" as Windows matches it: without regard to case.
bool MatchesMapPattern(std::string_view name);

// Whether Windows takes the two names for one file: the same letters without regard to case
// (ASCII and Latin-1 letters, as its upper-case table folds them), byte for byte otherwise.
bool SameFileName(std::string_view a, std::string_view b);

// The order of a Windows folder listing (NTFS keeps names sorted by their upper-case form), for
// file systems whose listing order means nothing. Ties keep a fixed order by the bytes.
void SortAsFolderListing(std::vector<std::string>& names);

}  // namespace vh
