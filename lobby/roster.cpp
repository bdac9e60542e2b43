/*
 * Keeps the lobby's players in order, this player first, and finds the others by nickname, key or
 * connection. Removing an entry moves the indexes after it, so a caller that must find a player
 * again later keeps the key. A welcome's two lists are joined through awaitingAddress_, the number
 * of entries at the end still without an address.
 */
#include "lobby/roster.h"

namespace vh {

void Roster::Reset(std::string ownNick, std::string ownAddress) {
  entries_.clear();
  awaitingAddress_ = 0;
  entries_.push_back({std::move(ownNick), std::move(ownAddress), Next(), std::nullopt});
}

std::vector<std::string> Roster::nicks() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.nick);
  return out;
}

std::vector<std::string> Roster::addresses() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.address);
  return out;
}

Roster::Key Roster::Append(std::string nick, std::string address, std::optional<PeerId> peer) {
  const Key key = Next();
  entries_.push_back({std::move(nick), std::move(address), key, peer});
  // The waiting names are counted from the end, so an entry added behind them would take an
  // address meant for one of them; the wait is given up instead.
  awaitingAddress_ = 0;
  return key;
}

void Roster::Remove(std::size_t i) {
  if (i >= entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  awaitingAddress_ = 0;
}

void Roster::SetAddress(std::size_t i, std::string address) {
  if (i < entries_.size()) entries_[i].address = std::move(address);
}

std::optional<std::size_t> Roster::FindNick(std::string_view nick) const {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].nick == nick) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Roster::Find(Key key) const {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Roster::FindPeer(PeerId peer) const {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    // An entry without a connection holds nullopt, which equals no PeerId.
    if (entries_[i].peer == peer) return i;
  }
  return std::nullopt;
}

void Roster::AppendNames(const std::vector<std::string>& names) {
  const std::size_t waiting = awaitingAddress_ + names.size();
  for (const auto& n : names) entries_.push_back({n, {}, Next(), std::nullopt});
  awaitingAddress_ = waiting;
}

void Roster::AppendAddresses(const std::vector<std::string>& addresses) {
  // With this player and three new names, size 4 less 3 waiting starts at index 1. Two addresses
  // fill 1 and 2, and a later list goes on at 3.
  std::size_t next = entries_.size() - awaitingAddress_;
  for (const auto& a : addresses) {
    if (awaitingAddress_ == 0) break;
    entries_[next++].address = a;
    --awaitingAddress_;
  }
}

}  // namespace vh
