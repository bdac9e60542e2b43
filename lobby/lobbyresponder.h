// The host's side of finding lobbies on the local network: answers queries on UDP port 8502.
//
// A query is answered only when it is exactly a query (128 bytes), at most 20 times a second
// with bursts of 10 (AnswerBudget), and only with the answer's fields. The address in it is this
// machine's address on the querier's own network, read from the interfaces at each answer, so
// that a machine whose name resolves to 127.0.1.1 (Debian's /etc/hosts) still names a reachable
// one. Nothing of this touches the lobby's TCP port or what its peers receive.
#pragma once

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <vector>

#include "lobby/discovery.h"
#include "platform/interfaces.h"

namespace vh {

class LobbyResponder : public QObject {
 public:
  // What the lobby is now; its address is filled in here.
  using Presence = std::function<LobbyAnswer()>;
  using Interfaces = std::function<std::vector<Ipv4Interface>()>;

  LobbyResponder(quint16 port, Presence presence, Interfaces interfaces, QObject* parent = nullptr);
  bool listening() const { return socket_.state() == QAbstractSocket::BoundState; }
  // Answers sent since the start, for the tests.
  int answered() const { return answered_; }

 private:
  void Read();
  void Answer(const QNetworkDatagram& query);

  Presence presence_;
  Interfaces interfaces_;
  QUdpSocket socket_;
  AnswerBudget budget_{20, 10};
  QElapsedTimer clock_;
  int answered_ = 0;
};

}  // namespace vh
