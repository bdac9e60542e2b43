#include "lobby/transport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "lobby/eventqueue.h"
#include "platform/listensocket.h"
#include "platform/socketsend.h"

namespace vh {
namespace {

// What Qt may buffer per connection before it stops reading and lets TCP hold the peer back.
constexpr qint64 kReadBuffer = 64 * 1024;
// What may wait in Qt's buffer for a peer beyond what the system holds for it. Qt's write buffer
// has no bound of its own: a peer whose program has stopped reading would make this side keep
// everything the lobby says to it, for as long as it runs. Past this, the connection counts as
// failed, as a send that the system refuses does.
constexpr qint64 kWriteBacklog = 1024 * 1024;

bool OverBacklog(const QTcpSocket* s, std::string_view more) {
  return s->bytesToWrite() + static_cast<qint64>(more.size()) > kWriteBacklog;
}

void Tune(QTcpSocket* s) {
  s->setReadBufferSize(kReadBuffer);
  // Chat frames are tiny and must go out at once, not wait for a delayed ACK.
  s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

std::string ToStd(const QByteArray& bytes) {
  return std::string(bytes.constData(), bytes.size());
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
    : QObject(parent), socket_(socket), address_(DottedIPv4(socket->peerAddress())) {
  socket_->setParent(this);
  Tune(socket_);
}

Connection::~Connection() = default;

void Connection::SendText(std::string_view bytes) {
  if (!open_ || socket_->state() != QAbstractSocket::ConnectedState) return;
  // While Qt holds nothing back for this connection, the bytes go to the system directly: a
  // host relaying to many players would otherwise pay, per player and frame, for Qt to switch
  // a write notification on and off again. What the system does not take (and any failure) goes
  // through Qt's write, which sends it in order and reports the failure as before.
  if (socket_->bytesToWrite() == 0) {
    bytes.remove_prefix(SendNow(socket_->socketDescriptor(), bytes));
    if (bytes.empty()) return;
  }
  if (OverBacklog(socket_, bytes)) {
    // Its error event follows, with the drop-out of its player.
    if (lastError_.isEmpty()) lastError_ = QStringLiteral("The peer has stopped reading");
    socket_->abort();
    return;
  }
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  // Straight to the system: a chat frame must not wait for the next turn of the event loop,
  // and what is sent right before the program ends must not die in Qt's buffer.
  socket_->flush();
}

std::string Connection::ReceiveText() {
  return ToStd(socket_->readAll());
}

void Connection::Close() {
  if (!open_) return;
  closedHere_ = true;
  open_ = false;                  // from now on it has no address and takes nothing more
  socket_->disconnectFromHost();  // flushes what was written, then closes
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
    queue_.Post([this, h] {
      if (h && h->isOpen() && onClientConnect) onClientConnect(h);
    });
    // Bytes may have come with the connection itself.
    if (socket->bytesAvailable() > 0) PostRead(c);
  }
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
    if (st == QAbstractSocket::UnconnectedState) Closed(c);
  });
}

void ServerSocket::PostRead(Connection* c) {
  if (c->readPosted_) return;
  c->readPosted_ = true;
  ConnectionHandle h(c);
  queue_.Post([this, h] {
    if (!h) return;
    h->readPosted_ = false;
    if (h->socket_->bytesAvailable() > 0 && onClientRead) onClientRead(h);
  });
}

void ServerSocket::Closed(Connection* c) {
  if (c->closePosted_) return;
  c->closePosted_ = true;
  // Gone from the list at once: nothing is sent to a closed connection.
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
  ConnectionHandle h(c);
  queue_.Post([this, h] {
    if (!h) return;
    // What the peer sent before it went is still read, in order, before it is dropped.
    if (h->socket_->bytesAvailable() > 0 && onClientRead) onClientRead(h);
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
  if (connections_.empty()) return;
  std::string bytes;
  bytes.reserve(frame.size() + 1);
  bytes.append(frame);
  bytes.push_back(kTerminator);
  // A snapshot: a send may report a failure that changes the list.
  const std::vector<Connection*> targets = connections_;
  for (Connection* c : targets) {
    if (c->address() != exceptAddress) c->SendText(bytes);
  }
}

// --- ClientSocket ----------------------------------------------------------------------------

ClientSocket::ClientSocket(EventQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {}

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
  splitter_.clear();
  Tune(s);
  auto wasClosedByPeer = std::make_shared<bool>(false);
  auto lastError = std::make_shared<std::string>();

  connect(s, &QTcpSocket::connected, this, [this, gen] {
    connected_ = true;
    queue_.Post([this, gen] {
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
              queue_.Post([this, error] {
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
    queue_.Post([this, gen, s, wasClosedByPeer, lastError] {
      if (gen != generation_) return;  // a newer attempt has replaced this connection
      // What the host said last (a kick notice) is read before the connection goes.
      if (s->bytesAvailable() > 0 && onRead) onRead();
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
  queue_.Post([this, gen] {
    readPosted_ = false;
    if (gen == generation_ && socket_ && socket_->bytesAvailable() > 0 && onRead) onRead();
  });
}

bool ClientSocket::isConnected() const {
  return connected_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void ClientSocket::SendText(std::string_view bytes) {
  if (!isConnected()) return;
  if (OverBacklog(socket_, bytes)) {
    socket_->abort();  // a host that has stopped reading: its disconnect follows
    return;
  }
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  socket_->flush();  // a QUIT: sent as the window closes must leave before the socket dies
}

std::string ClientSocket::ReceiveText() {
  if (!socket_) return {};
  return ToStd(socket_->readAll());
}

void ClientSocket::Abort() {
  ++generation_;
  connected_ = false;
  if (QTcpSocket* s = socket_) {
    s->disconnect(this);
    s->abort();
    s->deleteLater();
  }
  socket_ = nullptr;
  splitter_.clear();
}

}  // namespace vh
