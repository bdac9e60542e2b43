#include "lobby/transport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

#include "lobby/eventqueue.h"
#include "lobby/socketwriter.h"
#include "platform/listensocket.h"
#include "platform/socketsend.h"

namespace vh {
namespace {

// What Qt may buffer per connection before it stops reading and lets TCP hold the peer back.
constexpr qint64 kReadBuffer = 64 * 1024;
// What may wait for a peer beyond what the system holds for it: a peer whose program has stopped
// reading would otherwise make this side keep everything the lobby says to it, for as long as it
// runs. Past this, the connection counts as failed, as a send that the system refuses does.
constexpr std::size_t kWriteBacklog = 1024 * 1024;

void Tune(QTcpSocket* s) {
  s->setReadBufferSize(kReadBuffer);
  // Chat frames are tiny and must go out at once, not wait for a delayed ACK.
  s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

std::string ToStd(const QByteArray& bytes) {
  return std::string(bytes.constData(), bytes.size());
}

// Moves what Qt has read and what the system still holds for the socket to the end of `into`.
// Only while the descriptor is open: right before this side drops the socket.
void Rescue(QTcpSocket* s, std::string& into) {
  into += ToStd(s->readAll());
  if (s->state() == QAbstractSocket::ConnectedState) ReceiveNow(s->socketDescriptor(), into);
}

}  // namespace

std::string DottedIPv4(const QHostAddress& address) {
  bool ok = false;
  const quint32 v4 = address.toIPv4Address(&ok);
  if (!ok) return {};
  return std::to_string((v4 >> 24) & 0xFF) + '.' + std::to_string((v4 >> 16) & 0xFF) + '.' +
         std::to_string((v4 >> 8) & 0xFF) + '.' + std::to_string(v4 & 0xFF);
}

// --- Connection ------------------------------------------------------------------------------

Connection::Connection(QTcpSocket* socket, QObject* parent)
    : QObject(parent),
      socket_(socket),
      writer_(std::make_unique<SocketWriter>(socket, kWriteBacklog)),
      address_(DottedIPv4(socket->peerAddress())) {
  socket_->setParent(this);
  Tune(socket_);
  writer_->onFailure = [this](const std::string& why) { SendFailed(why); };
}

Connection::~Connection() = default;

void Connection::SendText(std::string_view bytes) {
  if (!open_ || socket_->state() != QAbstractSocket::ConnectedState) return;
  writer_->Write(bytes);
}

void Connection::SendFailed(const std::string& why) {
  // Its error event follows, with the drop-out of its player, after what it had sent.
  if (lastError_.isEmpty()) lastError_ = QString::fromStdString(why);
  Rescue(socket_, rescued_);
  socket_->abort();
}

std::string Connection::ReceiveText() {
  std::string bytes = std::exchange(rescued_, {});
  if (socket_->bytesAvailable() > 0) bytes += ToStd(socket_->readAll());
  return bytes;
}

bool Connection::hasUnread() const {
  return !rescued_.empty() || socket_->bytesAvailable() > 0;
}

void Connection::Close() {
  if (!open_) return;
  closedHere_ = true;
  open_ = false;  // from now on it has no address and takes nothing more
  // What was sent goes first (a kick notice), then the close.
  if (writer_->waiting() == 0) {
    socket_->disconnectFromHost();
  } else {
    writer_->onDrained = [this] { socket_->disconnectFromHost(); };
  }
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
  if (!bound.Listen(&error)) return error;
  const auto fd = bound.Release();
  if (!server_->setSocketDescriptor(static_cast<qintptr>(fd))) {
    return server_->errorString().toStdString();
  }
  return std::nullopt;
}

void ServerSocket::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto* c = new Connection(socket, this);
    connections_.push_back(c);
    Watch(c);
    ConnectionHandle h(c);
    // The welcome runs behind the jobs already queued (other players' frames, a box held open),
    // and those broadcast. Until it runs the connection takes no broadcast, so that its LIST: and
    // IPLS: are the first bytes it gets; marked before the welcome, whose MAPA: must reach it.
    Later([this, h] {
      if (!h || !h->isOpen()) return;
      h->welcomed_ = true;
      if (onClientConnect) onClientConnect(h);
    });
    // Bytes may have come with the connection itself.
    if (socket->bytesAvailable() > 0) PostRead(c);
  }
}

void ServerSocket::Later(std::function<void()> job) {
  QMetaObject::invokeMethod(
      this, [this, job = std::move(job)]() mutable { queue_.Post(std::move(job)); },
      Qt::QueuedConnection);
}

void ServerSocket::Watch(Connection* c) {
  QTcpSocket* s = c->socket_;
  connect(s, &QTcpSocket::readyRead, c, [this, c] { PostRead(c); });
  connect(s, &QTcpSocket::errorOccurred, c, [c](QAbstractSocket::SocketError e) {
    if (c->closedHere_) return;
    if (e == QAbstractSocket::RemoteHostClosedError) {
      c->peerClosed_ = true;
    } else if (c->lastError_.isEmpty()) {
      c->lastError_ = c->socket_->errorString();
    }
  });
  connect(s, &QTcpSocket::disconnected, c, [this, c] { Closed(c); });
  connect(s, &QTcpSocket::stateChanged, c, [this, c](QAbstractSocket::SocketState st) {
    if (st != QAbstractSocket::UnconnectedState) return;
    c->writer_->Stop();  // the descriptor is gone, and its number may be reused
    Closed(c);
  });
}

void ServerSocket::PostRead(Connection* c) {
  if (c->readPosted_) return;
  c->readPosted_ = true;
  ConnectionHandle h(c);
  Later([this, h] {
    if (!h) return;
    h->readPosted_ = false;
    if (h->hasUnread() && onClientRead) onClientRead(h);
  });
}

void ServerSocket::Closed(Connection* c) {
  if (c->closePosted_) return;
  c->closePosted_ = true;
  // Gone from the list at once: nothing is sent to a closed connection.
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
  ConnectionHandle h(c);
  Later([this, h] {
    if (!h) return;
    // What the peer sent before it went is still read, in order, before it is dropped.
    if (h->hasUnread() && onClientRead) onClientRead(h);
    if (!h) return;
    if (!h->closedHere_ && onClientError) {
      // Its address stays readable during its error event.
      const std::string error = h->lastError_.toStdString();
      onClientError(h, error);
    }
    if (!h) return;
    h->open_ = false;
    h->deleteLater();
  });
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
  std::string bytes;
  bytes.reserve(frame.size() + 1);
  bytes.append(frame);
  bytes.push_back(kTerminator);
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
  Attach();
  if (!local_.isNull() && !socket_->bind(local_)) {
    const std::string error = socket_->errorString().toStdString();
    Abort();
    return error;
  }
  socket_->connectToHost(target, static_cast<quint16>(port_));
  return std::nullopt;
}

void ClientSocket::Attach() {
  const quint64 gen = ++generation_;
  auto* s = new QTcpSocket(this);
  socket_ = s;
  connected_ = false;
  readPosted_ = false;
  writer_.reset();
  splitter_.clear();
  rescued_.clear();
  Tune(s);
  auto wasClosedByPeer = std::make_shared<bool>(false);
  auto lastError = std::make_shared<std::string>();

  connect(s, &QTcpSocket::connected, this, [this, gen, s, lastError] {
    if (gen != generation_) return;
    connected_ = true;
    writer_ = std::make_unique<SocketWriter>(s, kWriteBacklog);
    writer_->onFailure = [this, s, lastError](const std::string& why) {
      // The disconnect follows, after what the host had sent.
      if (lastError->empty()) *lastError = why;
      Rescue(s, rescued_);
      s->abort();
    };
    Later([this, gen] {
      if (gen == generation_ && onConnect) onConnect();
    });
  });
  connect(s, &QTcpSocket::readyRead, this, [this, gen] {
    if (gen == generation_) PostRead();
  });
  connect(s, &QTcpSocket::errorOccurred, this,
          [this, gen, s, wasClosedByPeer, lastError](QAbstractSocket::SocketError e) {
            if (gen != generation_) return;
            if (!connected_) {
              // A failed attempt: the error alone, never a disconnect.
              const std::string error = s->errorString().toStdString();
              ++generation_;
              s->deleteLater();
              Later([this, error] {
                if (onError) onError(error);
              });
              return;
            }
            if (e == QAbstractSocket::RemoteHostClosedError) {
              *wasClosedByPeer = true;
            } else if (lastError->empty()) {
              *lastError = s->errorString().toStdString();
            }
          });
  connect(s, &QTcpSocket::disconnected, this, [this, gen, s, wasClosedByPeer, lastError] {
    if (gen != generation_) return;
    connected_ = false;
    if (writer_) writer_->Stop();  // the descriptor is gone, and its number may be reused
    Later([this, gen, s, wasClosedByPeer, lastError] {
      if (gen != generation_) return;  // a newer attempt has replaced this connection
      // What the host said last (a kick notice) is read before the connection goes.
      if (hasUnread() && onRead) onRead();
      if (gen != generation_) return;
      ++generation_;
      const bool broken = !*wasClosedByPeer && !lastError->empty();
      if (broken && onError) onError(*lastError);
      if (onDisconnect) onDisconnect();
      if (socket_ == s) socket_ = nullptr;
      s->deleteLater();
    });
  });
}

void ClientSocket::PostRead() {
  if (readPosted_) return;
  readPosted_ = true;
  const quint64 gen = generation_;
  Later([this, gen] {
    readPosted_ = false;
    if (gen == generation_ && hasUnread() && onRead) onRead();
  });
}

void ClientSocket::Later(std::function<void()> job) {
  QMetaObject::invokeMethod(
      this, [this, job = std::move(job)]() mutable { queue_.Post(std::move(job)); },
      Qt::QueuedConnection);
}

bool ClientSocket::isConnected() const {
  return connected_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void ClientSocket::SendText(std::string_view bytes) {
  // Straight to the system when it has room: a QUIT: sent as the window closes leaves at once.
  if (!isConnected() || !writer_) return;
  writer_->Write(bytes);
}

std::string ClientSocket::ReceiveText() {
  std::string bytes = std::exchange(rescued_, {});
  if (socket_ && socket_->bytesAvailable() > 0) bytes += ToStd(socket_->readAll());
  return bytes;
}

bool ClientSocket::hasUnread() const {
  return !rescued_.empty() || (socket_ && socket_->bytesAvailable() > 0);
}

void ClientSocket::Abort() {
  ++generation_;
  connected_ = false;
  writer_.reset();
  if (QTcpSocket* s = socket_) {
    s->disconnect(this);
    s->abort();
    s->deleteLater();
  }
  socket_ = nullptr;
  splitter_.clear();
  rescued_.clear();
}

}  // namespace vh
