// Who is in the lobby: nicknames and their dotted IPv4 addresses, index 0 being this player.
// The two columns are kept as one list of entries, so they can never differ in length.
//
// Each entry also has a key of its own, never reused while the roster lives: the host's connection
// keeps the key of the entry its player's NICK: made. Neither the nickname nor the address names
// one player (players behind one router share an address; two players may share a nickname), and
// an index moves as entries before it are removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// One of the host's connections, as the transport numbers them: never reused while it runs.
using PeerId = std::uint64_t;

class Roster {
 public:
  using Key = std::uint64_t;
  struct Entry {
    std::string nick;
    std::string address;
    Key key = 0;
    // The host's: the connection whose first NICK: made this entry, its player's own. Players
    // behind one router share an address, and two may share a nickname: neither tells whose
    // entry is whose.
    std::optional<PeerId> peer;
  };

  void Reset(std::string ownNick, std::string ownAddress);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& at(std::size_t i) const { return entries_.at(i); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> nicks() const;
  std::vector<std::string> addresses() const;

  // Returns the new entry's key.
  Key Append(std::string nick, std::string address, std::optional<PeerId> peer = std::nullopt);
  void Remove(std::size_t i);
  void SetAddress(std::size_t i, std::string address);

  // First index from 1 on whose nickname is exactly `nick`.
  std::optional<std::size_t> FindNick(std::string_view nick) const;
  // The index from 1 on of the entry with this key, while it is listed.
  std::optional<std::size_t> Find(Key key) const;
  // The index from 1 on of that connection's own player, while listed.
  std::optional<std::size_t> FindPeer(PeerId peer) const;

  // A host's welcome comes as two lists, names first. Names wait for the address that comes at the
  // same position in the second list; an address with no name waiting for it is dropped, and a
  // name that never gets one keeps an empty address.
  void AppendNames(const std::vector<std::string>& names);
  void AppendAddresses(const std::vector<std::string>& addresses);

 private:
  Key Next() { return ++lastKey_; }

  std::vector<Entry> entries_;
  Key lastKey_ = 0;  // kept across resets, so that a key of an earlier lobby finds nothing
  std::size_t awaitingAddress_ = 0;  // entries at the end appended by AppendNames
};

}  // namespace vh
