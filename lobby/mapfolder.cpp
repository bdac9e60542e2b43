#include "lobby/mapfolder.h"

#include "base/sha256.h"
#include "base/text.h"
#include "platform/mapfiles.h"

namespace vh::mapshare {

MapFolder::Compared MapFolder::Compare(const std::string& folder, const MapInfo& info) {
  Compared result;
  if (folder.empty()) return result;
  const auto names = FolderNames(folder);
  if (!names) return result;
  const std::vector<std::string> like = NamesLike(info.name, *names);
  if (like.empty()) return result;
  const std::string& own = like.front();
  const std::string key = folder + "\n" + own;
  const auto now = std::chrono::steady_clock::now();
  auto known = digests_.find(key);
  if (known == digests_.end() || now - known->second.when > kDigestLife) {
    const FileRead read = ReadWholeFile(folder, own, kMaxBytes);
    // A file that cannot be read or is larger than any map sent is another file all the same.
    known =
        digests_.insert_or_assign(key, Known{read.bytes ? Sha256Hex(*read.bytes) : "", now}).first;
  }
  if (known->second.digest != info.digest) {
    result.state = State::Differs;
    return result;
  }
  result.state = State::Same;
  if (own == info.name) return result;
  // Through a name of its own: a rename that changes only the case is a rename to the same file
  // for Windows' calls, which Wine, unlike Windows, leaves as it was.
  const std::string between = PlanPlacement(info.name, *names).temporary;
  digests_.erase(key);
  if (RenameInFolder(folder, own, between)) return result;
  if (RenameInFolder(folder, between, info.name)) {
    RenameInFolder(folder, between, own);
    return result;
  }
  result.lines.push_back("O seu arquivo " + Shown(own) + W(" é o do host; agora se chama ") +
                         Shown(info.name) + ".");
  return result;
}

MapFolder::Installed MapFolder::Install(const std::string& folder, const MapInfo& info,
                                        std::string_view bytes) {
  Installed result;
  digests_.clear();
  const auto fail = [&](const std::string& why) {
    result.lines.push_back("Mapa " + Shown(info.name) + W(": não foi gravado (") + why + ").");
    return result;
  };
  if (folder.empty()) return fail(W("sem pasta do jogo"));
  const auto names = FolderNames(folder);
  if (!names) return fail(W("a pasta do jogo não pôde ser lida"));
  const Placement plan = PlanPlacement(info.name, *names);
  if (const auto error = CreateNewFile(folder, plan.temporary, bytes)) return fail(*error);
  std::vector<std::pair<std::string, std::string>> moved;
  const auto putBack = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      RenameInFolder(folder, it->second, it->first);
    }
    RemoveFromFolder(folder, plan.temporary);
  };
  for (const auto& [existing, kept] : plan.kept) {
    if (const auto error = RenameInFolder(folder, existing, kept)) {
      putBack();
      return fail(*error);
    }
    moved.emplace_back(existing, kept);
  }
  if (const auto error = RenameInFolder(folder, plan.temporary, info.name)) {
    putBack();
    return fail(*error);
  }
  result.ok = true;
  received_.insert(info.digest);
  for (const auto& [existing, kept] : moved) {
    // A file this program received from a host earlier is no file of the player's: it goes,
    // so that hosts sending one version after another cannot fill the disk with copies.
    const FileRead read = ReadWholeFile(folder, kept, kMaxBytes);
    if (read.bytes && received_.count(Sha256Hex(*read.bytes)) && !RemoveFromFolder(folder, kept)) {
      continue;
    }
    result.lines.push_back("O seu arquivo " + Shown(existing) +
                           W(", diferente do host, ficou guardado como ") + Shown(kept) + ".");
  }
  return result;
}

}  // namespace vh::mapshare
