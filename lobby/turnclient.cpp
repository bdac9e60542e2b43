/*
 * Holds a TCP allocation on a relay server over one control connection, and opens a further
 * connection to that server for each peer. Allocate connects, ControlConnected sends the first
 * request and Allocated opens the way for Permit, Connect and the peers the server announces.
 * Answers on the control connection are cut from received_, matched in pending_ by transaction id
 * and settled by auth_. Connect's answer and an announced peer both lead to Bind, whose sockets
 * wait in data_ until the server confirms them and they are handed to the owner. Timers carry an
 * id or serial and look it up when they fire, since what they were set for may be gone. Fail and
 * Close are final: Allocate does nothing afterwards.
 */
#include "lobby/turnclient.h"

#include <QByteArray>
#include <QTcpSocket>
#include <algorithm>

#include "base/digest.h"

namespace vh {
namespace {

// Permissions last 300 s on the server (RFC 8656 section 9); renewed with a minute to spare.
constexpr std::chrono::seconds kPermissionRenewal{240};

}  // namespace

// A connection being bound to a peer, kept in data_ from Bind until DataRead hands its socket on
// or DropData discards it.
struct TurnClient::DataConnection {
  QTcpSocket* socket;  // a child of the client until handed on
  std::uint32_t connectionId;
  stun::Address peer;
  // True when Connect asked for the peer, false when the server announced it; chooses between
  // onConnected and onConnectFailed on one side, onPeer and onPeerFailed on the other.
  bool joiner;
  stun::TransactionId id{};
};

TurnClient::Credentials TurnClient::FromSharedSecret(std::string_view secret, std::string_view name,
                                                     std::int64_t expiry) {
  Credentials credentials;
  // Expiry 1000 and name "bob" give the user name "1000:bob". The HMAC covers all of it, so a
  // server with the same secret can recompute the password, and a changed expiry no longer matches
  // it.
  credentials.username = std::to_string(expiry) + ":" + std::string(name);
  const Sha1Digest mac = HmacSha1(secret, credentials.username);
  credentials.password =
      QByteArray(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size()))
          .toBase64()
          .toStdString();
  return credentials;
}

TurnClient::TurnClient(QHostAddress server, quint16 port, Credentials credentials, QObject* parent)
    : QObject(parent), server_(std::move(server)), port_(port), auth_(std::move(credentials)) {
  // Single shot because the answer to each refresh starts it again, with the lifetime granted in
  // that answer.
  refreshTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { Refresh(allocation_.lifetime); });
  connect(&permissionTimer_, &QTimer::timeout, this, &TurnClient::SendPermissions);
}

TurnClient::~TurnClient() {
  // Nothing more is reported: the callbacks may reach an owner that is going too.
  onFailed = nullptr;
  // The sockets are children, deleted by QObject's destructor when this class's members are
  // already gone; cut off here, a closing socket cannot call back into them.
  for (auto& [serial, data] : data_) data->socket->disconnect(this);
  if (control_ != nullptr) control_->disconnect(this);
}

std::string TurnClient::ServerName() const {
  return TurnServerName(server_.toString().toStdString(), port_);
}

void TurnClient::Allocate() {
  if (state_ != State::kIdle) return;
  state_ = State::kAllocating;
  control_ = new QTcpSocket(this);
  connect(control_, &QTcpSocket::connected, this, &TurnClient::ControlConnected);
  connect(control_, &QTcpSocket::readyRead, this, &TurnClient::ControlRead);
  connect(control_, &QTcpSocket::errorOccurred, this,
          [this] { ControlGone(control_->errorString().toStdString()); });
  connect(control_, &QTcpSocket::disconnected, this,
          [this] { ControlGone("it closed the connection"); });
  // ControlConnected raises the serial, which makes this timer's copy stale; from then on each
  // request has its own bound.
  const std::uint64_t serial = ++connectSerial_;
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, serial] {
    if (serial == connectSerial_ && state_ == State::kAllocating &&
        control_->state() != QAbstractSocket::ConnectedState)
      Fail("no connection to " + ServerName() + " within " + TurnSeconds(timeout));
  });
  control_->connectToHost(server_, port_);
}

void TurnClient::ControlConnected() {
  ++connectSerial_;
  // The first Allocate goes out bare and is normally answered by a 401. Handle then sends it again
  // signed, so neither callback here sees that round.
  Request(
      stun::kAllocate, [](stun::Builder& b) { b.AddRequestedTransport(stun::kTransportTcp); },
      [this](const stun::Message& message) { Allocated(message); },
      [this](const std::string& why) { Fail(why); });
}

void TurnClient::ControlRead() {
  received_ += control_->readAll().toStdString();
  // TCP keeps no message borders, so a read may bring half a message or several. The state is
  // tested before each one because handling the last may have failed or closed the client.
  while (state_ == State::kAllocating || state_ == State::kAllocated) {
    const stun::Frame frame = stun::NextFrame(received_);
    if (frame.kind == stun::Frame::kIncomplete) return;
    if (frame.kind == stun::Frame::kBroken) {
      Fail(ServerName() + " sent " + frame.why);
      return;
    }
    // The raw bytes are kept beside the parsed message because Authentic checks the integrity over
    // them.
    const std::string bytes = received_.substr(0, frame.size);
    received_.erase(0, frame.size);
    std::string why;
    const std::optional<stun::Message> message = stun::Parse(bytes, &why);
    if (!message) {
      Fail(ServerName() + " sent a broken message: " + why);
      return;
    }
    Handle(bytes, *message);
  }
}

void TurnClient::ControlGone(const std::string& why) {
  // A lost connection can raise both errorOccurred and disconnected; the first one fails the
  // client, and the second finds nothing left to report.
  if (state_ != State::kAllocating && state_ != State::kAllocated) return;
  Fail(ServerName() + ": " + why);
}

void TurnClient::Handle(const std::string& bytes, const stun::Message& message) {
  if (message.messageClass == stun::Class::kIndication) {
    Indication(message);
    return;
  }
  if (message.messageClass == stun::Class::kRequest) return;  // a client serves nothing
  const auto found = pending_.find(message.id);
  if (found == pending_.end()) return;  // late, after its timeout, or never asked
  // An answer to a signed request carries MESSAGE-INTEGRITY under the same key; one that does
  // not check is not the server's (RFC 8489 section 9.2.5): left unanswered, it times out.
  if (!auth_.Authentic(bytes, message, found->second->signedWithKey)) return;
  // Taken out of pending_ before it is settled, because its callbacks may send new requests or
  // fail the client, which clears the map. For another round Send files it again under a new id.
  std::unique_ptr<TurnRequest> transaction = std::move(found->second);
  pending_.erase(found);
  if (auth_.Settle(*transaction, message, ServerName()) == TurnAuth::Settled::kAgain)
    Send(std::move(transaction));
}

void TurnClient::Indication(const stun::Message& message) {
  if (message.method != stun::kConnectionAttempt || state_ != State::kAllocated) return;
  const std::optional<std::uint32_t> connectionId = message.Uint32(stun::kConnectionId);
  const std::optional<stun::Address> peer = message.XorAddress(stun::kXorPeerAddress);
  if (!connectionId || !peer) {
    if (onPeerFailed) onPeerFailed(ServerName() + " announced a peer without its connection");
    return;
  }
  Bind(*connectionId, *peer, false);
}

// `build` runs once for each signing, so it must hold copies of what it adds. At most one of
// `reply` and `failed` runs, and neither does once Fail or Close has dropped the waiting request.
void TurnClient::Request(std::uint16_t method, std::function<void(stun::Builder&)> build,
                         Reply reply, std::function<void(const std::string&)> failed) {
  Send(
      std::make_unique<TurnRequest>(method, std::move(build), std::move(reply), std::move(failed)));
}

void TurnClient::Send(std::unique_ptr<TurnRequest> transaction) {
  // Each sending is a transaction of its own, with a new id and its own bound.
  auth_.Sign(*transaction);
  control_->write(transaction->bytes.data(), static_cast<qint64>(transaction->bytes.size()));
  // Copied out before the move below empties the pointer. The timer is never cancelled: after an
  // answer or another round the old id is no longer in pending_, and it does nothing.
  const stun::TransactionId id = transaction->id;
  const std::uint16_t method = transaction->method;
  pending_[id] = std::move(transaction);
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, id, method] {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    // Moved out first because `failed` may call Fail, whose pending_.clear() would otherwise
    // destroy the callback while it runs.
    std::unique_ptr<TurnRequest> late = std::move(found->second);
    pending_.erase(found);
    late->failed(ServerName() + " did not answer the " + TurnMethodName(method) + " within " +
                 TurnSeconds(timeout));
  });
}

void TurnClient::Allocated(const stun::Message& message) {
  const std::optional<stun::Allocation> allocation = stun::ReadAllocation(message);
  if (!allocation) {
    Fail(ServerName() + " allocated no relayed IPv4 address");
    return;
  }
  // The allocation and state are set before onAllocated, so the owner can call Permit or Connect
  // from within it.
  allocation_ = *allocation;
  state_ = State::kAllocated;
  refreshTimer_.start(TurnRefreshIn(allocation_.lifetime));
  if (onAllocated) onAllocated();
}

void TurnClient::Refresh(std::uint32_t lifetime) {
  Request(
      stun::kRefresh, [lifetime](stun::Builder& b) { b.AddUint32(stun::kLifetime, lifetime); },
      [this](const stun::Message& message) {
        // The server may grant another lifetime than was asked: asked 600 and granted 300, the
        // next refresh comes after 240 s and asks for 300. Without the attribute the last value
        // stands.
        allocation_.lifetime = message.Uint32(stun::kLifetime).value_or(allocation_.lifetime);
        refreshTimer_.start(TurnRefreshIn(allocation_.lifetime));
      },
      [this](const std::string& why) { Fail(why); });
}

// An address given before the allocation stands is ignored, not kept for later, so the owner has
// to wait for onAllocated. One already on the list sends nothing.
void TurnClient::Permit(std::uint32_t ip) {
  if (state_ != State::kAllocated) return;
  if (std::find(permitted_.begin(), permitted_.end(), ip) != permitted_.end()) return;
  permitted_.push_back(ip);
  SendPermissions();
  if (!permissionTimer_.isActive()) permissionTimer_.start(kPermissionRenewal);
}

void TurnClient::SendPermissions() {
  if (state_ != State::kAllocated || permitted_.empty()) return;
  // A copy, so that another credential round signs the same addresses whatever Permit has added
  // since. The whole list goes each time, which also renews the older permissions.
  const std::vector<std::uint32_t> ips = permitted_;
  Request(
      stun::kCreatePermission,
      [ips](stun::Builder& b) {
        // Port 0, since a permission is for an IP address whatever the port.
        for (const std::uint32_t ip : ips) b.AddXorAddress(stun::kXorPeerAddress, {ip, 0});
      },
      [this](const stun::Message&) {
        // Renewals and later addresses are answered here too, but the owner is told just once.
        if (permittedOnce_) return;
        permittedOnce_ = true;
        if (onPermitted) onPermitted();
      },
      [this](const std::string& why) { Fail(why); });
}

// The server's success is half of the way: it has reached the peer and names that connection by an
// id. Bind must then open this side's connection with the id before onConnected can run.
void TurnClient::Connect(const stun::Address& peer) {
  if (state_ != State::kAllocated) {
    if (onConnectFailed) onConnectFailed(peer, "no allocation on the relay server");
    return;
  }
  Request(
      stun::kConnect, [peer](stun::Builder& b) { b.AddXorAddress(stun::kXorPeerAddress, peer); },
      [this, peer](const stun::Message& message) {
        const std::optional<std::uint32_t> connectionId = message.Uint32(stun::kConnectionId);
        if (!connectionId) {
          if (onConnectFailed) onConnectFailed(peer, ServerName() + " connected without an id");
          return;
        }
        Bind(*connectionId, peer, true);
      },
      [this, peer](const std::string& why) {
        if (onConnectFailed) onConnectFailed(peer, why);
      });
}

void TurnClient::Bind(std::uint32_t connectionId, const stun::Address& peer, bool joiner) {
  // Events and the timer find the connection by this serial, which is not used twice, so a late
  // one for a dropped connection finds nothing.
  const std::uint64_t serial = nextSerial_++;
  auto data = std::make_unique<DataConnection>();
  data->socket = new QTcpSocket(this);
  data->connectionId = connectionId;
  data->peer = peer;
  data->joiner = joiner;
  QTcpSocket* socket = data->socket;
  data_[serial] = std::move(data);
  connect(socket, &QTcpSocket::connected, this, [this, serial] { DataConnected(serial); });
  connect(socket, &QTcpSocket::readyRead, this, [this, serial] { DataRead(serial); });
  connect(socket, &QTcpSocket::errorOccurred, this,
          [this, serial, socket] { DataFailed(serial, socket->errorString().toStdString()); });
  connect(socket, &QTcpSocket::disconnected, this,
          [this, serial] { DataFailed(serial, "it closed the connection"); });
  // One bound for the whole of it: connecting, sending the ConnectionBind and reading its answer.
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, serial] {
    DataFailed(serial, "no binding within " + TurnSeconds(timeout));
  });
  socket->connectToHost(server_, port_);
}

void TurnClient::DataConnected(std::uint64_t serial) {
  const auto found = data_.find(serial);
  if (found == data_.end()) return;
  DataConnection& data = *found->second;
  // The answer comes back on this socket and not on the control connection, so its id is kept here
  // and not in pending_.
  data.id = NewTransactionId();
  const std::uint32_t connectionId = data.connectionId;
  const std::string bytes = auth_.Sign(
      stun::kConnectionBind, data.id,
      [connectionId](stun::Builder& b) { b.AddUint32(stun::kConnectionId, connectionId); });
  data.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void TurnClient::DataRead(std::uint64_t serial) {
  const auto found = data_.find(serial);
  if (found == data_.end()) return;
  DataConnection& data = *found->second;
  // Only the answer is read here: the peer's bytes may follow it at once, and stay in the
  // socket for whoever takes the connection.
  const stun::Frame frame = stun::NextFrame(data.socket->peek(stun::kHeaderSize).toStdString());
  if (frame.kind == stun::Frame::kBroken) {
    DataFailed(serial, "sent " + frame.why);
    return;
  }
  // The header alone gives the length, and nothing is taken off the socket until the whole answer
  // is in. With an answer of 60 bytes and 100 waiting, 60 are read and 40 stay for the new owner.
  if (frame.size == 0 || data.socket->bytesAvailable() < static_cast<qint64>(frame.size)) return;
  const std::string bytes = data.socket->read(static_cast<qint64>(frame.size)).toStdString();
  std::string why;
  const std::optional<stun::Message> message = stun::Parse(bytes, &why);
  if (!message) {
    DataFailed(serial, "sent a broken message: " + why);
    return;
  }
  if (message->id != data.id || message->method != stun::kConnectionBind) {
    DataFailed(serial, "answered another request");
    return;
  }
  if (message->integrityAt && !auth_.Authentic(bytes, *message, true)) {
    DataFailed(serial, "answered with a wrong MESSAGE-INTEGRITY");
    return;
  }
  if (message->messageClass != stun::Class::kSuccess) {
    DataFailed(serial, "refused the ConnectionBind: " + TurnRefusal(*message));
    return;
  }
  // Out of data_ first, so that the timer still running finds nothing to fail. Without its
  // connections and parent the socket belongs to whoever takes it and outlives this client.
  std::unique_ptr<DataConnection> bound = std::move(found->second);
  data_.erase(found);
  bound->socket->disconnect(this);
  bound->socket->setParent(nullptr);
  const auto& handOn = bound->joiner ? onConnected : onPeer;
  if (handOn) {
    // Peer bytes may already be waiting in the socket, and no new readyRead is sure to come for
    // them, so the receiver has to look for them itself.
    handOn(bound->socket, bound->peer);
  } else {
    bound->socket->deleteLater();
  }
}

void TurnClient::DataFailed(std::uint64_t serial, const std::string& why) {
  const auto found = data_.find(serial);
  // An error, a disconnect and the timer may all arrive for one connection; the first removes the
  // entry, so the owner hears of it once.
  if (found == data_.end()) return;
  // Copied because DropData destroys the entry.
  const bool joiner = found->second->joiner;
  const stun::Address peer = found->second->peer;
  DropData(serial);
  const std::string reason =
      ServerName() + ", the connection for " + stun::ToString(peer) + ": " + why;
  if (joiner) {
    if (onConnectFailed) onConnectFailed(peer, reason);
  } else if (onPeerFailed) {
    onPeerFailed(reason);
  }
}

void TurnClient::DropData(std::uint64_t serial) {
  const auto found = data_.find(serial);
  if (found == data_.end()) return;
  QTcpSocket* socket = found->second->socket;
  data_.erase(found);
  // Disconnected before abort, which can emit disconnected at once and come back into DataFailed.
  // deleteLater, because this may be running inside one of the socket's own signals.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void TurnClient::Fail(const std::string& reason) {
  if (state_ == State::kFailed || state_ == State::kClosed) return;
  // Set first, so that anything calling back in during the clean-up returns at once.
  state_ = State::kFailed;
  refreshTimer_.stop();
  permissionTimer_.stop();
  // Waiting requests and connections are dropped without their own failure callbacks; the single
  // onFailed at the end stands for them all.
  pending_.clear();
  while (!data_.empty()) DropData(data_.begin()->first);
  if (control_ != nullptr) {
    control_->disconnect(this);
    control_->abort();
  }
  if (onFailed) onFailed(reason);
}

void TurnClient::Close() {
  if (state_ == State::kFailed || state_ == State::kClosed) return;
  const bool allocated = state_ == State::kAllocated;
  state_ = State::kClosed;
  refreshTimer_.stop();
  permissionTimer_.stop();
  pending_.clear();
  while (!data_.empty()) DropData(data_.begin()->first);
  // Null when Close comes before Allocate.
  if (control_ == nullptr) return;
  control_->disconnect(this);
  if (allocated) {
    // The allocation given back at once rather than left to its lifetime; no answer awaited.
    const std::string bytes = auth_.Sign(stun::kRefresh, NewTransactionId(),
                                         [](stun::Builder& b) { b.AddUint32(stun::kLifetime, 0); });
    control_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  // Unlike the abort in Fail, this lets bytes already written go out first, so the Refresh with
  // lifetime 0 is not thrown away.
  control_->disconnectFromHost();
}

}  // namespace vh
