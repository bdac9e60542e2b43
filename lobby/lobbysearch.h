// The start panel's side of finding lobbies on the local network: asks every second on UDP
// port 8502 and keeps what answers.
//
// Each round re-reads where to ask (the interfaces come and go: a cable, Wi-Fi, a VPN), so a
// lobby is found within a second of the moment it answers; one that stops answering is forgotten
// after 3.5 s (three rounds missed). Only answers from port 8502 that parse are taken, at most 32
// lobbies at a time, so a flood of answers, forged or not, changes the list and nothing else.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lobby/discovery.h"

namespace vh {

class LobbySearch : public QObject {
  Q_OBJECT
 public:
  using Targets = std::function<std::vector<std::uint32_t>()>;
  // `wanted` says whether to ask in this round (the start panel is showing).
  LobbySearch(quint16 port, Targets targets, std::function<bool()> wanted,
              QObject* parent = nullptr);
  // The lobbies that answered lately, by address.
  std::vector<LobbyAnswer> lobbies() const;

  static constexpr std::chrono::milliseconds kRound{1000};
  static constexpr std::chrono::milliseconds kForgetAfter{3500};
  static constexpr std::size_t kMaxLobbies = 32;

 signals:
  void changed();

 private:
  void Ask();
  void Read();
  void Forget();

  quint16 port_;
  Targets targets_;
  std::function<bool()> wanted_;
  QUdpSocket socket_;
  QTimer rounds_;
  struct Found {
    LobbyAnswer answer;
    std::int64_t seenMs;
  };
  std::map<std::string, Found> found_;
  QElapsedTimer clock_;
  bool warned_ = false;
};

}  // namespace vh
