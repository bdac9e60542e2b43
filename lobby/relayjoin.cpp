/*
 * Runs one attempt to reach a host through the relay server: allocate, connect to host_, hand the
 * connection on. An object serves once, as over_ is not cleared again. A failure before the
 * connection exists goes to onFailed, a later one of the allocation to onLost.
 */
#include "lobby/relayjoin.h"

#include <QTcpSocket>

#include "base/ipv4.h"

namespace vh {

RelayJoin::RelayJoin(RelayServerAddress server, stun::Address host, QObject* parent)
    : QObject(parent), server_(std::move(server)), host_(host) {}

RelayJoin::~RelayJoin() {
  Close();
}

void RelayJoin::Start() {
  if (client_ || over_) return;
  auto* client = new TurnClient(server_.address, server_.port, server_.credentials, this);
  client_ = client;
  client->timeout = timeout;
  client->onAllocated = [this, client] { client->Connect(host_); };
  client->onFailed = [this](const std::string& reason) {
    if (connected_) {
      over_ = true;
      if (onLost) onLost(reason);
      return;
    }
    Fail(reason);
  };
  client->onConnectFailed = [this](const stun::Address&, const std::string& reason) {
    Fail(reason);
  };
  client->onConnected = [this, client](QTcpSocket* connection, const stun::Address&) {
    connected_ = true;
    if (onConnected) {
      onConnected(connection, DottedIPv4(client->mapped().ip));
    } else {
      connection->deleteLater();
    }
  };
  client->Allocate();
}

void RelayJoin::Fail(const std::string& reason) {
  if (over_) return;
  // Set before Close and the callback, so that a further failure during either returns at the
  // check above and onFailed is called once.
  over_ = true;
  if (client_) client_->Close();
  if (onFailed) onFailed(reason);
}

void RelayJoin::Close() {
  over_ = true;
  if (client_) {
    client_->Close();
    client_->deleteLater();
  }
}

}  // namespace vh
