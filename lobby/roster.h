// Who is in the lobby: nicknames and their dotted IPv4 addresses, index 0 being this player.
// The two columns are kept as one list of entries, so they can never differ in length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

class Roster {
 public:
  struct Entry {
    std::string nick;
    std::string address;
  };

  void Reset(std::string ownNick, std::string ownAddress);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& at(std::size_t i) const { return entries_.at(i); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> nicks() const;
  std::vector<std::string> addresses() const;

  void Append(std::string nick, std::string address);
  void Remove(std::size_t i);
  void SetAddress(std::size_t i, std::string address);

  // First index from 1 on whose nickname (or address) is exactly `value`.
  std::optional<std::size_t> FindNick(std::string_view nick) const;
  std::optional<std::size_t> FindAddress(std::string_view address) const;

  // A host's welcome comes as two lists, names first. Names wait for the address that comes at the
  // same position in the second list; an address with no name waiting for it is dropped, and a
  // name that never gets one keeps an empty address.
  void AppendNames(const std::vector<std::string>& names);
  void AppendAddresses(const std::vector<std::string>& addresses);

 private:
  std::vector<Entry> entries_;
  std::size_t awaitingAddress_ = 0;  // entries at the end appended by AppendNames
};

}  // namespace vh
