// The host's side of the lobby: the listening socket's events, handed to the session.
#include "app/form1.h"
#include "app/programservices.h"
#include "lobby/socketlink.h"
#include "lobby/transport.h"

namespace vh {

void TForm1::BOTHOSTClick() {
  if (!GameExeExists()) return;
  // A join still pending is given up: this instance becomes the host.
  ClientSocket1->Abort();
  services_->JoinEnded();
  if (auto error = ServerSocket1->Activate([this] { ServerSocket1Listen(); })) {
    ApplicationEvents1Exception(*error);
  }
}

void TForm1::ServerSocket1Listen() {
  session_->Hosted();
}

void TForm1::ServerSocket1ClientConnect(Connection* socket) {
  session_->PeerConnected(socket->id());
}

void TForm1::ServerSocket1ClientRead(Connection* socket) {
  SocketLink::ReadFrom(socket, *session_);
}

void TForm1::ServerSocket1ClientError(Connection* socket) {
  session_->PeerDropped(socket->id());
}

}  // namespace vh
