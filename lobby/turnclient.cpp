#include "lobby/turnclient.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>

#include "base/digest.h"

namespace vh {
namespace {

// Permissions last 300 s on the server (RFC 8656 section 9); renewed with a minute to spare.
constexpr std::chrono::seconds kPermissionRenewal{240};
// A request answered 401 or 438 is sent again with fresh credentials, at most this often: a
// server that keeps asking is refusing.
constexpr int kMaxCredentialRounds = 2;

const char* MethodName(std::uint16_t method) {
  switch (method) {
    case stun::kAllocate:
      return "Allocate";
    case stun::kRefresh:
      return "Refresh";
    case stun::kCreatePermission:
      return "CreatePermission";
    case stun::kConnect:
      return "Connect";
    case stun::kConnectionBind:
      return "ConnectionBind";
    default:
      return "request";
  }
}

std::string Seconds(std::chrono::milliseconds wait) {
  const auto tenths = wait.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  text += " s";
  return text;
}

std::string Refusal(const stun::Message& message) {
  const std::optional<stun::ErrorCode> error = message.Error();
  if (!error) return "an error without a readable code";
  // The server's reason phrase, kept to printable ASCII and a line's length.
  std::string reason;
  for (const char c : error->reason.substr(0, 80)) reason += (c >= 0x20 && c < 0x7F) ? c : '?';
  return std::to_string(error->code) + (reason.empty() ? "" : " " + reason);
}

}  // namespace

struct TurnClient::Transaction {
  std::uint16_t method;
  std::function<void(stun::Builder&)> build;
  Reply reply;
  std::function<void(const std::string&)> failed;
  stun::TransactionId id{};
  int credentialRounds = 0;
  bool signedWithKey = false;
};

struct TurnClient::DataConnection {
  QTcpSocket* socket;  // a child of the client until handed on
  std::uint32_t connectionId;
  stun::Address peer;
  bool joiner;
  stun::TransactionId id{};
};

TurnClient::Credentials TurnClient::FromSharedSecret(std::string_view secret, std::string_view name,
                                                     std::int64_t expiry) {
  Credentials credentials;
  credentials.username = std::to_string(expiry) + ":" + std::string(name);
  const Sha1Digest mac = HmacSha1(secret, credentials.username);
  credentials.password =
      QByteArray(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size()))
          .toBase64()
          .toStdString();
  return credentials;
}

TurnClient::TurnClient(QHostAddress server, quint16 port, Credentials credentials, QObject* parent)
    : QObject(parent),
      server_(std::move(server)),
      port_(port),
      credentials_(std::move(credentials)) {
  refreshTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { Refresh(lifetime_); });
  connect(&permissionTimer_, &QTimer::timeout, this, &TurnClient::SendPermissions);
}

TurnClient::~TurnClient() {
  // Nothing more is reported: the callbacks may reach an owner that is going too.
  onFailed = nullptr;
  for (auto& [serial, data] : data_) data->socket->disconnect(this);
  if (control_ != nullptr) control_->disconnect(this);
}

std::string TurnClient::ServerName() const {
  return "the relay server " + server_.toString().toStdString() + ":" + std::to_string(port_);
}

stun::TransactionId TurnClient::NewId() const {
  stun::TransactionId id;
  for (auto& byte : id) byte = static_cast<std::uint8_t>(QRandomGenerator::system()->generate());
  return id;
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
  const std::uint64_t serial = ++connectSerial_;
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, serial] {
    if (serial == connectSerial_ && state_ == State::kAllocating &&
        control_->state() != QAbstractSocket::ConnectedState)
      Fail("no connection to " + ServerName() + " within " + Seconds(timeout));
  });
  control_->connectToHost(server_, port_);
}

void TurnClient::ControlConnected() {
  ++connectSerial_;
  Request(
      stun::kAllocate, [](stun::Builder& b) { b.AddRequestedTransport(stun::kTransportTcp); },
      [this](const stun::Message& message) { Allocated(message); },
      [this](const std::string& why) { Fail(why); });
}

void TurnClient::ControlRead() {
  received_ += control_->readAll().toStdString();
  while (state_ == State::kAllocating || state_ == State::kAllocated) {
    const stun::Frame frame = stun::NextFrame(received_);
    if (frame.kind == stun::Frame::kIncomplete) return;
    if (frame.kind == stun::Frame::kBroken) {
      Fail(ServerName() + " sent " + frame.why);
      return;
    }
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
  if (found->second->signedWithKey && message.integrityAt &&
      !stun::CheckIntegrity(bytes, message, key_))
    return;
  std::unique_ptr<Transaction> transaction = std::move(found->second);
  pending_.erase(found);
  if (message.messageClass == stun::Class::kSuccess) {
    transaction->reply(message);
    return;
  }
  const std::optional<stun::ErrorCode> error = message.Error();
  const int code = error ? error->code : 0;
  if (code == 401 || code == 438) {
    const std::optional<std::string> realm = message.Text(stun::kRealm);
    const std::optional<std::string> nonce = message.Text(stun::kNonce);
    // A second 401 for the same realm, signed with the key: the user name or password is wrong.
    const bool refused = code == 401 && transaction->signedWithKey && realm && *realm == realm_;
    if (!realm || !nonce || refused || transaction->credentialRounds >= kMaxCredentialRounds) {
      refusal_ = code;
      transaction->failed(ServerName() + " refused the user name or password (" + Refusal(message) +
                          ")");
      return;
    }
    realm_ = *realm;
    nonce_ = *nonce;
    key_ = stun::LongTermKey(credentials_.username, realm_, credentials_.password);
    ++transaction->credentialRounds;
    Send(std::move(transaction));
    return;
  }
  refusal_ = code;
  transaction->failed(ServerName() + " refused the " + MethodName(transaction->method) + ": " +
                      Refusal(message));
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

void TurnClient::Request(std::uint16_t method, std::function<void(stun::Builder&)> build,
                         Reply reply, std::function<void(const std::string&)> failed) {
  auto transaction = std::make_unique<Transaction>();
  transaction->method = method;
  transaction->build = std::move(build);
  transaction->reply = std::move(reply);
  transaction->failed = std::move(failed);
  Send(std::move(transaction));
}

std::string TurnClient::Signed(std::uint16_t method, const stun::TransactionId& id,
                               const std::function<void(stun::Builder&)>& build) const {
  stun::Builder builder(method, stun::Class::kRequest, id);
  if (build) build(builder);
  if (!key_.empty()) {
    builder.Add(stun::kUsername, credentials_.username)
        .Add(stun::kRealm, realm_)
        .Add(stun::kNonce, nonce_);
  }
  return builder.Finish(key_, false);
}

void TurnClient::Send(std::unique_ptr<Transaction> transaction) {
  // Each sending is a transaction of its own, with a new id and its own bound.
  transaction->id = NewId();
  transaction->signedWithKey = !key_.empty();
  const std::string bytes = Signed(transaction->method, transaction->id, transaction->build);
  control_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  const stun::TransactionId id = transaction->id;
  const std::uint16_t method = transaction->method;
  pending_[id] = std::move(transaction);
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, id, method] {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    std::unique_ptr<Transaction> late = std::move(found->second);
    pending_.erase(found);
    late->failed(ServerName() + " did not answer the " + MethodName(method) + " within " +
                 Seconds(timeout));
  });
}

void TurnClient::Allocated(const stun::Message& message) {
  const std::optional<stun::Address> relayed = message.XorAddress(stun::kXorRelayedAddress);
  if (!relayed) {
    Fail(ServerName() + " allocated no relayed IPv4 address");
    return;
  }
  relayed_ = *relayed;
  mapped_ = message.XorAddress(stun::kXorMappedAddress).value_or(stun::Address{});
  state_ = State::kAllocated;
  // Its answer's LIFETIME, or the protocol's default of 600 s.
  lifetime_ = message.Uint32(stun::kLifetime).value_or(600);
  ScheduleRefresh();
  if (onAllocated) onAllocated();
}

void TurnClient::ScheduleRefresh() {
  // A minute before the lifetime ends (half-way through one of under two minutes).
  const std::uint32_t in = lifetime_ >= 120 ? lifetime_ - 60 : lifetime_ / 2;
  refreshTimer_.start(std::chrono::seconds(in));
}

void TurnClient::Refresh(std::uint32_t lifetime) {
  Request(
      stun::kRefresh, [lifetime](stun::Builder& b) { b.AddUint32(stun::kLifetime, lifetime); },
      [this](const stun::Message& message) {
        lifetime_ = message.Uint32(stun::kLifetime).value_or(lifetime_);
        ScheduleRefresh();
      },
      [this](const std::string& why) { Fail(why); });
}

void TurnClient::Permit(std::uint32_t ip) {
  if (state_ != State::kAllocated) return;
  if (std::find(permitted_.begin(), permitted_.end(), ip) != permitted_.end()) return;
  permitted_.push_back(ip);
  SendPermissions();
  if (!permissionTimer_.isActive()) permissionTimer_.start(kPermissionRenewal);
}

void TurnClient::SendPermissions() {
  if (state_ != State::kAllocated || permitted_.empty()) return;
  const std::vector<std::uint32_t> ips = permitted_;
  Request(
      stun::kCreatePermission,
      [ips](stun::Builder& b) {
        for (const std::uint32_t ip : ips) b.AddXorAddress(stun::kXorPeerAddress, {ip, 0});
      },
      [this](const stun::Message&) {
        if (permittedOnce_) return;
        permittedOnce_ = true;
        if (onPermitted) onPermitted();
      },
      [this](const std::string& why) { Fail(why); });
}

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
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, serial] {
    DataFailed(serial, "no binding within " + Seconds(timeout));
  });
  socket->connectToHost(server_, port_);
}

void TurnClient::DataConnected(std::uint64_t serial) {
  const auto found = data_.find(serial);
  if (found == data_.end()) return;
  DataConnection& data = *found->second;
  data.id = NewId();
  const std::uint32_t connectionId = data.connectionId;
  const std::string bytes =
      Signed(stun::kConnectionBind, data.id,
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
  if (message->integrityAt && !stun::CheckIntegrity(bytes, *message, key_)) {
    DataFailed(serial, "answered with a wrong MESSAGE-INTEGRITY");
    return;
  }
  if (message->messageClass != stun::Class::kSuccess) {
    DataFailed(serial, "refused the ConnectionBind: " + Refusal(*message));
    return;
  }
  std::unique_ptr<DataConnection> bound = std::move(found->second);
  data_.erase(found);
  bound->socket->disconnect(this);
  bound->socket->setParent(nullptr);
  const auto& handOn = bound->joiner ? onConnected : onPeer;
  if (handOn) {
    handOn(bound->socket, bound->peer);
  } else {
    bound->socket->deleteLater();
  }
}

void TurnClient::DataFailed(std::uint64_t serial, const std::string& why) {
  const auto found = data_.find(serial);
  if (found == data_.end()) return;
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
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void TurnClient::Fail(const std::string& reason) {
  if (state_ == State::kFailed || state_ == State::kClosed) return;
  state_ = State::kFailed;
  refreshTimer_.stop();
  permissionTimer_.stop();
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
  if (control_ == nullptr) return;
  control_->disconnect(this);
  if (allocated) {
    // The allocation given back at once rather than left to its lifetime; no answer awaited.
    const std::string bytes =
        Signed(stun::kRefresh, NewId(), [](stun::Builder& b) { b.AddUint32(stun::kLifetime, 0); });
    control_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  control_->disconnectFromHost();
}

}  // namespace vh
