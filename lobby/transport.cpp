#include "lobby/transport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "base/ipv4.h"
#include "lobby/eventqueue.h"
#include "platform/listensocket.h"

namespace vh {

std::string DottedIPv4(const QHostAddress& address) {
  bool ok = false;
  const quint32 v4 = address.toIPv4Address(&ok);
  if (!ok) return {};
  return DottedIPv4(std::uint32_t{v4});
}

// --- Connection ------------------------------------------------------------------------------

Connection::Connection(EventQueue& queue, QTcpSocket* socket, QObject* parent)
    : QObject(parent), address_(DottedIPv4(socket->peerAddress())), link_(queue, socket) {}

Connection::~Connection() = default;

bool Connection::isOpen() const {
  return link_.state() == Link::State::kOpen || link_.state() == Link::State::kDropped;
}

// --- ServerSocket ----------------------------------------------------------------------------

ServerSocket::ServerSocket(EventQueue& queue, QObject* parent)
    : QObject(parent), queue_(queue), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &ServerSocket::Accept);
}

ServerSocket::~ServerSocket() = default;

bool ServerSocket::isActive() const {
  return server_->isListening();
}

std::optional<std::string> ServerSocket::Activate(const std::function<void()>& onListening) {
  if (isActive()) return std::nullopt;
  std::string error;
  BoundSocket bound = BoundSocket::Bind(port_, &error);
  if (!bound.valid()) return error;
  if (onListening) onListening();
  if (auto listenError = bound.Listen()) return listenError;
  const auto fd = bound.Release();
  if (!server_->setSocketDescriptor(static_cast<qintptr>(fd))) {
    return server_->errorString().toStdString();
  }
  return std::nullopt;
}

Connection* ServerSocket::connection(PeerId id) const {
  for (Connection* c : connections_) {
    if (c->id() == id) return c;
  }
  return nullptr;
}

void ServerSocket::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    Take(new Connection(queue_, socket, this));
  }
}

void ServerSocket::Adopt(QTcpSocket* socket, std::string address, bool throughServer) {
  auto* c = new Connection(queue_, socket, this);
  c->address_ = std::move(address);
  c->throughServer_ = throughServer;
  Take(c);
}

void ServerSocket::Take(Connection* c) {
  c->id_ = ++lastId_;
  connections_.push_back(c);
  Watch(c);
  ConnectionHandle h(c);
  // The welcome runs behind the jobs already queued (other players' frames, a box held open),
  // and those broadcast. Until it runs the connection takes no broadcast, so that its LIST: and
  // IPLS: are the first bytes it gets; marked before the welcome, whose MAPA: must reach it.
  Later(this, queue_, [this, h] {
    if (!h || !h->isOpen()) return;
    h->welcomed_ = true;
    if (onClientConnect) onClientConnect(h);
  });
  // Bytes may have come with the connection itself.
  c->link_.ReadWaiting();
}

void ServerSocket::Watch(Connection* c) {
  Link& link = c->link_;
  link.onRead = [this, c] {
    if (onClientRead) onClientRead(c);
  };
  link.onGone = [this, c] {
    // Gone from the list at once: nothing is sent to a closed connection.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), c),
                       connections_.end());
  };
  // Its address stays readable during its error event.
  link.onDropped = [this, c](const std::string& error) {
    if (onClientError) onClientError(c, error);
  };
  link.onDone = [c] { c->deleteLater(); };
}

void ServerSocket::Broadcast(std::string_view frame, std::string_view exceptAddress) {
  SendToEach(frame, [exceptAddress](const Connection& c) { return c.address() != exceptAddress; });
}

void ServerSocket::BroadcastFrom(std::string_view frame, const Connection* sender) {
  SendToEach(frame, [sender](const Connection& c) { return &c != sender; });
}

void ServerSocket::SendToEach(std::string_view frame,
                              const std::function<bool(const Connection&)>& wanted) {
  if (connections_.empty()) return;
  const std::string bytes = Terminated(frame);
  // A snapshot: a send may report a failure that changes the list.
  const std::vector<Connection*> targets = connections_;
  for (Connection* c : targets) {
    if (c->welcomed_ && wanted(*c)) c->SendText(bytes);
  }
}

// --- ClientSocket ----------------------------------------------------------------------------

ClientSocket::ClientSocket(EventQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {}

ClientSocket::~ClientSocket() = default;

std::optional<std::string> ClientSocket::Activate() {
  Abort();
  QHostAddress target;
  if (!target.setAddress(QString::fromLatin1(address_.data(), static_cast<int>(address_.size()))) ||
      target.protocol() != QAbstractSocket::IPv4Protocol) {
    return "Invalid IPv4 address: " + address_;
  }
  auto* link = new Link(queue_, new QTcpSocket, this);
  link_ = link;
  Watch(link);
  if (auto error = link->Connect(target, static_cast<quint16>(port_), local_)) {
    Abort();
    return error;
  }
  return std::nullopt;
}

void ClientSocket::Adopt(QTcpSocket* connected) {
  Abort();
  auto* link = new Link(queue_, connected, this);
  link_ = link;
  Watch(link);
  // Connected already: its connect is posted as the socket's own would be, and bytes that came
  // with the binding's answer are read behind it.
  Later(link, queue_, [this, link] {
    if (link_ == link && onConnect) onConnect();
  });
  link->ReadWaiting();
}

void ClientSocket::Watch(Link* link) {
  link->onConnected = [this] {
    if (onConnect) onConnect();
  };
  link->onRead = [this] {
    if (onRead) onRead();
  };
  link->onDropped = [this](const std::string& error) {
    if (!error.empty() && onError) onError(error);
    if (onDisconnect) onDisconnect();
  };
  link->onDone = [this, link] { Free(link); };
  link->onFailedAttempt = [this, link](const std::string& error) {
    // The error alone, never a disconnect.
    Free(link);
    Later(this, queue_, [this, error] {
      if (onError) onError(error);
    });
  };
}

void ClientSocket::Free(Link* link) {
  if (link_ == link) link_ = nullptr;
  link->deleteLater();
}

bool ClientSocket::isConnected() const {
  return link_ && link_->connected();
}

void ClientSocket::SendText(std::string_view bytes) {
  // Straight to the system when it has room: a QUIT: sent as the window closes leaves at once.
  if (link_) link_->Send(bytes);
}

std::string ClientSocket::ReceiveText() {
  return link_ ? link_->Receive() : std::string();
}

bool ClientSocket::hasUnread() const {
  return link_ && link_->hasUnread();
}

qintptr ClientSocket::socketDescriptor() const {
  return link_ ? link_->socketDescriptor() : -1;
}

void ClientSocket::Abort() {
  if (Link* link = link_) {
    link->Abandon();
    Free(link);
  }
  splitter_.clear();
}

}  // namespace vh
