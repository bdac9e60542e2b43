// The lobby's sockets: a listening socket with its connections for the host, a client socket for
// a client. Thin adapters over QTcpServer and QTcpSocket that report through callbacks, each event
// run through the shared EventQueue on the UI thread.
//
// Two rules keep every byte that arrives on its way to the handlers; Link (lobby/link.h) keeps
// them for both sides:
// - An event is never run from inside Qt's signal for it, only from a later turn of the event
//   loop. A socket never announces new bytes while its readyRead is still being emitted, so a
//   handler that opened a modal box from inside that emission would leave whatever arrived
//   while the box was open unannounced until the peer sent something more.
// - Sends go to the descriptor directly (SocketWriter). When one fails because the peer has gone,
//   what the peer sent before it went is taken from Qt and from the system first, and handed to
//   the read handler, in order, before the failure is reported.
//
// Addresses are plain dotted IPv4 text ("127.0.0.2"); the listener is IPv4 only, so Qt never hands
// out the "::ffff:" form. Both sides bound what Qt buffers per connection, so a peer that floods
// while a box is open is held back by TCP instead of by the program's memory.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lobby/link.h"
#include "lobby/roster.h"
#include "lobby/wire.h"

class QTcpServer;
class QTcpSocket;

namespace vh {

// One accepted connection of the host.
class Connection : public QObject {
  Q_OBJECT
 public:
  Connection(EventQueue& queue, QTcpSocket* socket, QObject* parent);
  ~Connection() override;

  // The peer's address while the connection is open (also during its error event); "" after.
  const std::string& address() const { return isOpen() ? address_ : kEmpty; }
  // Open from its accept until this side closes it or its error event has run.
  bool isOpen() const;
  // Its welcome has begun: from then on it takes part in broadcasts.
  bool welcomed() const { return welcomed_; }
  // Writes the bytes as they are (the caller adds any terminator); nothing once closed.
  void SendText(std::string_view bytes) { link_.Send(bytes); }
  // Every byte that has arrived and not been read yet.
  std::string ReceiveText() { return link_.Receive(); }
  bool hasUnread() const { return link_.hasUnread(); }
  // Bytes sent that the system has not taken yet.
  std::size_t waiting() const { return link_.waiting(); }
  // Closes from this side: flushes what was sent, raises no error event.
  void Close() { link_.Close(); }
  // The system's descriptor of the connection, -1 once it is gone; for reading its options.
  qintptr socketDescriptor() const { return link_.socketDescriptor(); }

  FrameSplitter& splitter() { return splitter_; }
  // Its number, never reused while its listening socket lives: how the session knows it.
  PeerId id() const { return id_; }
  // It came through the relay server from the server's own relay address: another program of
  // the server's, whose own address is only what it reports.
  bool throughServer() const { return throughServer_; }
  // The address its player reported, for one that came through the server.
  void setAddress(std::string address) { address_ = std::move(address); }

 private:
  friend class ServerSocket;
  static inline const std::string kEmpty;
  std::string address_;
  PeerId id_ = 0;
  bool throughServer_ = false;
  Link link_;
  FrameSplitter splitter_;
  bool welcomed_ = false;
};

// Held by queued jobs: a connection may be gone by the time they run.
using ConnectionHandle = QPointer<Connection>;

class ServerSocket : public QObject {
  Q_OBJECT
 public:
  ServerSocket(EventQueue& queue, QObject* parent = nullptr);
  ~ServerSocket() override;

  void setPort(int port) { port_ = port; }
  int port() const { return port_; }
  bool isActive() const;

  // Binds the port on every local IPv4 address, runs `onListening`, and only then starts to listen:
  // until it has returned, the system refuses connections. On failure returns the error text and
  // `onListening` does not run.
  std::optional<std::string> Activate(const std::function<void()>& onListening);

  // A connection that came through the relay server (lobby/relayhost.h), taken as an accepted one:
  // `address` is its player's as the server gives it; `throughServer` says it came from the
  // server's relay address. The socket is connected, and may already hold bytes.
  void Adopt(QTcpSocket* socket, std::string address, bool throughServer);

  // The open connections in the order they were accepted.
  const std::vector<Connection*>& connections() const { return connections_; }
  // The open connection with that number, or null.
  Connection* connection(PeerId id) const;

  // Sends frame + 0xFF to every open, welcomed connection whose address is not exactly
  // `exceptAddress`.
  void Broadcast(std::string_view frame, std::string_view exceptAddress);
  // Sends frame + 0xFF to every open, welcomed connection but `sender` itself: what a player said
  // or did goes to everyone else, players behind the same router (one address) included.
  void BroadcastFrom(std::string_view frame, const Connection* sender);

  std::function<void(Connection*)> onClientConnect;
  std::function<void(Connection*)> onClientRead;
  // The peer closed or broke the connection (not called for a Close() from this side). `error` is
  // empty for an orderly close.
  std::function<void(Connection*, const std::string& error)> onClientError;

 private:
  // frame + 0xFF to every open, welcomed connection that `wanted` takes.
  void SendToEach(std::string_view frame, const std::function<bool(const Connection&)>& wanted);
  void Accept();
  void Take(Connection* c);
  void Watch(Connection* c);

  EventQueue& queue_;
  QTcpServer* server_;
  int port_ = kLobbyPort;
  std::vector<Connection*> connections_;
  PeerId lastId_ = 0;
};

class ClientSocket : public QObject {
  Q_OBJECT
 public:
  ClientSocket(EventQueue& queue, QObject* parent = nullptr);
  ~ClientSocket() override;

  void setAddress(std::string address) { address_ = std::move(address); }
  const std::string& address() const { return address_; }
  void setPort(int port) { port_ = port; }
  // Tests give each client its own loopback address with this.
  void setLocalAddress(const QHostAddress& local) { local_ = local; }

  // Starts a connection attempt, dropping any earlier one without a word. Returns the error text
  // when the address cannot be used at all.
  std::optional<std::string> Activate();
  // A connection to the host made through the relay server (lobby/relayjoin.h), taken as an
  // attempt that has just succeeded: onConnect follows on a later turn, then its bytes.
  void Adopt(QTcpSocket* connected);
  bool isConnected() const;
  void SendText(std::string_view bytes);
  std::string ReceiveText();
  bool hasUnread() const;
  // The system's descriptor of the connection, -1 while there is none; for reading its options.
  qintptr socketDescriptor() const;
  // Drops the connection from this side without raising any event.
  void Abort();
  FrameSplitter& splitter() { return splitter_; }

  std::function<void()> onConnect;
  std::function<void()> onRead;
  // The host closed the connection (orderly or not, after onError for the latter).
  std::function<void()> onDisconnect;
  // A failed attempt, or a connection that broke with an error.
  std::function<void(const std::string& error)> onError;

 private:
  // Lets `link` go, once nothing of it is on the stack any more.
  void Free(Link* link);
  // The link's events to this socket's callbacks.
  void Watch(Link* link);

  EventQueue& queue_;
  QPointer<Link> link_;  // the attempt or connection under way; a new attempt replaces it
  std::string address_;
  int port_ = kLobbyPort;
  QHostAddress local_;
  FrameSplitter splitter_;
};

// Dotted IPv4 text of an address, as base/ipv4.h writes it; an IPv4-mapped IPv6 address
// ("::ffff:10.0.0.7") gives its IPv4 one, as Qt reads it; "" for any other.
std::string DottedIPv4(const QHostAddress& address);

}  // namespace vh
