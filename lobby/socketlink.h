// The session's link over the lobby's Qt sockets: the host's listening socket and its
// connections, and a joined player's connection to the host. It also hands each received frame to
// the session, in order.
#pragma once

#include "lobby/session.h"
#include "lobby/transport.h"

namespace vh {

class SocketLink : public SessionLink {
 public:
  SocketLink(ServerSocket& server, ClientSocket& client) : server_(server), client_(client) {}

  void SendTo(PeerId peer, std::string_view frame) override;
  void SendBytesTo(PeerId peer, std::string_view bytes) override;
  void SendToAll(std::string_view frame, std::optional<PeerId> except) override;
  bool IsOpen(PeerId peer) const override;
  bool IsWelcomed(PeerId peer) const override;
  void Close(PeerId peer) override;
  std::string AddressOf(PeerId peer) const override;
  bool ThroughServer(PeerId peer) const override;
  void SetAddress(PeerId peer, const std::string& address) override;
  void SendToHost(std::string_view frame) override;
  std::string HostAddress() const override { return client_.address(); }
  std::size_t Waiting(PeerId peer) const override;

  // Every whole frame that has arrived on the connection, to the session. A box opened by one
  // frame may outlive the connection; the rest of the read still counts, from its address then.
  static void ReadFrom(Connection* connection, Session& session);
  // Every whole frame from the host, to the session.
  void ReadFromHost(Session& session);

 private:
  ServerSocket& server_;
  ClientSocket& client_;
};

}  // namespace vh
