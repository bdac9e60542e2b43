#include <filesystem>
#include <system_error>

#include "base/filenames.h"
#include "base/text.h"
#include "platform/maplisting.h"

namespace vh {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> ListMapFiles(std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  const fs::path dir(Utf8FromCp1252(folder));
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;

  // Linux files carry no archive attribute, so what Windows lists as a plain map file (archive
  // bit alone) is judged here as:
  //  - a regular file, not a folder or device (a link counts as the file it points to);
  //  - not hidden: its name does not start with ".";
  //  - not read-only: its permission bits give the owner the right to write. The bits, not
  //    access(): root may write to anything, yet a read-only map is read-only for everyone;
  //  - named like "*.MAP" without regard to case, as the Windows wildcard matches;
  //  - spelled in Windows-1252, the only text the lobby and the game share;
  // and the names come sorted as a Windows folder listing gives them, since Linux directory order
  // is arbitrary.
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string utf8 = it->path().filename().string();
    if (utf8.empty() || utf8.front() == '.' || !MatchesMapPattern(utf8)) continue;
    std::error_code statError;
    const fs::file_status status = it->status(statError);
    if (statError || status.type() != fs::file_type::regular) continue;
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) continue;
    std::string name = Cp1252FromUtf8(utf8);
    if (Utf8FromCp1252(name) != utf8) continue;
    names.push_back(std::move(name));
  }
  SortAsFolderListing(names);
  return names;
}

}  // namespace vh
