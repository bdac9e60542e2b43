// A player's way into a lobby hosted through the relay server (lobby/relayhost.h): this program
// allocates on the same server and asks it to connect to the host's relayed address, so the host
// needs to permit only the server's relay address. The allocation is kept, refreshed, while the
// connection lives: the server ends a connection with the allocation it belongs to.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "lobby/relayhost.h"
#include "lobby/turnclient.h"

class QTcpSocket;

namespace vh {

class RelayJoin : public QObject {
  Q_OBJECT
 public:
  // `host`: the address the player typed, the host's relayed address on `server`.
  RelayJoin(RelayServerAddress server, stun::Address host, QObject* parent = nullptr);
  ~RelayJoin() override;

  // Each wait's bound (TurnClient's).
  std::chrono::milliseconds timeout{10000};

  void Start();
  // Gives the allocation back; the connection, if handed on, ends with it.
  void Close();

  // The connection to the host, end to end (the receiver owns it), and this player's own address
  // as the server sees it, which it reports to the host.
  std::function<void(QTcpSocket* connection, const std::string& ownAddress)> onConnected;
  // No connection: the reason (the server's address, never a credential), once.
  std::function<void(const std::string& reason)> onFailed;
  // The allocation lost after the connection was made: the connection goes with it.
  std::function<void(const std::string& reason)> onLost;

 private:
  void Fail(const std::string& reason);

  const RelayServerAddress server_;
  const stun::Address host_;
  QPointer<TurnClient> client_;
  bool connected_ = false;
  bool over_ = false;
};

}  // namespace vh
