/*
 * Carries a session's traffic over the server socket's connections and the client socket. On the
 * host side a PeerId is looked up afresh in each call, so a peer without a connection makes sends
 * and closes do nothing and queries answer false, 0 or an empty string. In the other direction,
 * ReadFrom and ReadFromHost take what a socket received, have that connection's own splitter cut
 * it into frames, and pass these to the session in turn.
 */
#include "lobby/socketlink.h"

namespace vh {

void SocketLink::SendTo(PeerId peer, std::string_view frame) {
  if (Connection* c = server_.connection(peer)) c->SendText(Terminated(frame));
}

// Unlike SendTo, passes the bytes on as they are, without Terminated.
void SocketLink::SendBytesTo(PeerId peer, std::string_view bytes) {
  if (Connection* c = server_.connection(peer)) c->SendText(bytes);
}

// A peer in `except` that has no connection gives nullptr, the same as leaving nobody out.
void SocketLink::SendToAll(std::string_view frame, std::optional<PeerId> except) {
  server_.BroadcastFrom(frame, except ? server_.connection(*except) : nullptr);
}

bool SocketLink::IsOpen(PeerId peer) const {
  const Connection* c = server_.connection(peer);
  return c && c->isOpen();
}

bool SocketLink::IsWelcomed(PeerId peer) const {
  const Connection* c = server_.connection(peer);
  return c && c->welcomed();
}

void SocketLink::Close(PeerId peer) {
  if (Connection* c = server_.connection(peer)) c->Close();
}

std::size_t SocketLink::Waiting(PeerId peer) const {
  const Connection* c = server_.connection(peer);
  return c ? c->waiting() : 0;
}

std::string SocketLink::AddressOf(PeerId peer) const {
  const Connection* c = server_.connection(peer);
  return c ? c->address() : std::string();
}

bool SocketLink::ThroughServer(PeerId peer) const {
  const Connection* c = server_.connection(peer);
  return c && c->throughServer();
}

void SocketLink::SetAddress(PeerId peer, const std::string& address) {
  if (Connection* c = server_.connection(peer)) c->setAddress(address);
}

void SocketLink::SendToHost(std::string_view frame) {
  if (!client_.isConnected()) return;
  client_.SendText(Terminated(frame));
}

void SocketLink::ReadFrom(Connection* connection, Session& session) {
  const ConnectionHandle guard(connection);
  const PeerId peer = connection->id();
  const std::string received = connection->ReceiveText();
  connection->splitter().SplitFrames(received, [&](std::string_view frame) {
    if (!guard) return;
    // The address is asked for again at each frame, not once per read.
    session.FrameFromPeer(peer, guard->address(), frame);
  });
}

void SocketLink::ReadFromHost(Session& session) {
  const std::string received = client_.ReceiveText();
  client_.splitter().SplitFrames(received,
                                 [&](std::string_view frame) { session.FrameFromHost(frame); });
}

}  // namespace vh
