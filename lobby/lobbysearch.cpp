/*
 * Finds lobbies by sending a query to a list of targets once a round and keeping the answers in a
 * map keyed by address. A timer drives Ask, which drops stale entries before it sends; the
 * socket's readyRead drives Read, which parses, stores and stamps what came. Both work on found_
 * with the same clock, and changed() tells listeners to fetch lobbies() again.
 */
#include "lobby/lobbysearch.h"

#include <QNetworkDatagram>
#include <cstdio>

#include "lobby/udpreader.h"

namespace vh {

LobbySearch::LobbySearch(quint16 port, Targets targets, std::function<bool()> wanted,
                         QObject* parent)
    : QObject(parent), port_(port), targets_(std::move(targets)), wanted_(std::move(wanted)) {
  clock_.start();
  // Port 0 lets the system pick a free port. When the bind fails no timer starts, so the list
  // simply stays empty.
  if (!socket_.bind(QHostAddress::AnyIPv4, 0)) {
    std::fprintf(stderr, "vesk-holvane: lobbies on the local network: no UDP socket: %s\n",
                 socket_.errorString().toLocal8Bit().constData());
    return;
  }
  connect(&socket_, &QUdpSocket::readyRead, this, &LobbySearch::Read);
  connect(&rounds_, &QTimer::timeout, this, &LobbySearch::Ask);
  rounds_.start(kRound);
  // The first round at once: the start panel is the moment a player looks.
  QTimer::singleShot(0, this, &LobbySearch::Ask);
}

std::vector<LobbyAnswer> LobbySearch::lobbies() const {
  std::vector<LobbyAnswer> result;
  for (const auto& [address, found] : found_) result.push_back(found.answer);
  return result;
}

void LobbySearch::Ask() {
  // Comes before the wanted_ check, so stale lobbies also go in rounds that send nothing.
  Forget();
  if (!wanted_()) return;
  const std::string query = MakeQuery();
  for (const std::uint32_t target : targets_()) {
    const qint64 sent = socket_.writeDatagram(query.data(), static_cast<qint64>(query.size()),
                                              QHostAddress(target), port_);
    // An interface that has just gone away refuses; the next round asks the ones left. Said once.
    if (sent < 0 && !warned_) {
      warned_ = true;
      std::fprintf(stderr, "vesk-holvane: lobbies on the local network: %s: %s\n",
                   DottedIPv4(target).c_str(), socket_.errorString().toLocal8Bit().constData());
    }
  }
}

void LobbySearch::Read() {
  bool change = false;
  for (const QNetworkDatagram& datagram : ReadPass(socket_, kQuerySize + 1)) {
    if (datagram.senderPort() != port_) continue;
    const QByteArray& data = datagram.data();
    const auto answer =
        ParseAnswer(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    if (!answer) continue;
    const auto known = found_.find(answer->address);
    if (known == found_.end()) {
      // A full list turns away new addresses but still refreshes the ones it holds.
      if (found_.size() >= kMaxLobbies) continue;
      found_.emplace(answer->address, Found{*answer, clock_.elapsed()});
      change = true;
    } else {
      // An identical answer raises no signal, yet its stamp is renewed below, which keeps the
      // lobby from being forgotten.
      change = change || !(known->second.answer == *answer);
      known->second = Found{*answer, clock_.elapsed()};
    }
  }
  if (change) emit changed();
}

void LobbySearch::Forget() {
  const std::int64_t now = clock_.elapsed();
  const auto before = found_.size();
  std::erase_if(
      found_, [&](const auto& entry) { return now - entry.second.seenMs > kForgetAfter.count(); });
  if (found_.size() != before) emit changed();
}

}  // namespace vh
