// Checks of a typed host address and of the game folder.
#pragma once

#include <string>
#include <string_view>

namespace vh {

// Whether `text` may be used as a host address: after blanks and control characters are
// trimmed from both ends, it holds no ASCII letter and exactly three full stops. Nothing more
// is asked (numbers above 255, empty groups, a ":port" all pass); a wrong address fails later,
// when the connection is tried.
bool IsValidIP(std::string_view text);

// Whether `path` (Windows-1252) names an existing file; a folder of that name does not count.
bool IsExistingFile(std::string_view path);

}  // namespace vh
