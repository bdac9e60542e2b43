#include "lobby/turnudp.h"

#include <QUdpSocket>

namespace vh {
namespace {

// Permissions last 300 s on the server, channels 600 s (RFC 8656 sections 9 and 12); each renewed
// with a minute to spare.
constexpr std::chrono::seconds kPermissionRenewal{240};
constexpr std::chrono::seconds kChannelRenewal{540};
// The first retransmission's wait, doubled after each (RFC 8489 section 6.2.1).
constexpr std::chrono::milliseconds kFirstRetransmission{500};
// Sending with nothing from the server for this long, the client asks it with a Refresh: the
// peers of a match answer 30 times a second, so this is the server gone (where the system says
// nothing of its closed port) or every peer gone, for one request at the most every 5 s.
constexpr std::chrono::milliseconds kQuiet{5000};
// A datagram from the server is read whole into a buffer of this size: the largest a UDP
// datagram can be, so that none is cut and then misread.
constexpr qint64 kReadBuffer = 65536;

std::uint64_t PeerKey(const stun::Address& peer) {
  return (std::uint64_t{peer.ip} << 16) | peer.port;
}

}  // namespace

TurnUdp::TurnUdp(QHostAddress server, quint16 port, TurnCredentials credentials, QHostAddress local,
                 QObject* parent)
    : QObject(parent),
      server_(std::move(server)),
      port_(port),
      local_(std::move(local)),
      auth_(std::move(credentials)) {
  refreshTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, &TurnUdp::Refresh);
  connect(&permissionTimer_, &QTimer::timeout, this, [this] {
    for (const auto& [channel, peer] : channels_) Permit(peer);
  });
  connect(&channelTimer_, &QTimer::timeout, this, [this] {
    for (const auto& [channel, peer] : channels_) BindChannel(peer);
  });
}

TurnUdp::~TurnUdp() {
  // Nothing more is reported: the callbacks may reach an owner that is going too.
  onFailed = nullptr;
  // The allocation given back: nothing tells the server that a UDP client has gone, and it would
  // hold the allocation against the user's quota for its lifetime (10 minutes). In the matches
  // across routers the players of the last 10 minutes' matches held 48 over a quota of 12, and
  // later hosts could not allocate.
  Close();
  if (socket_ != nullptr) socket_->disconnect(this);
}

std::string TurnUdp::ServerName() const {
  return TurnServerName(server_.toString().toStdString(), port_);
}

void TurnUdp::Allocate() {
  if (state_ != State::kIdle) return;
  state_ = State::kAllocating;
  socket_ = new QUdpSocket(this);
  if (!socket_->bind(local_, 0)) {
    Fail("no UDP port on " + local_.toString().toStdString() + " for " + ServerName() + ": " +
         socket_->errorString().toStdString());
    return;
  }
  // Connected: the system passes on datagrams from the server alone, and says when the server's
  // port is closed (ICMP port unreachable) instead of leaving every request to its bound.
  socket_->connectToHost(server_, port_);
  connect(socket_, &QUdpSocket::readyRead, this, &TurnUdp::Read);
  // Queued: a write never fails the allocation under the caller's feet (a renewal's loop, a
  // callback's Send).
  connect(
      socket_, &QUdpSocket::errorOccurred, this,
      [this](QAbstractSocket::SocketError error) {
        // A datagram the system could not take now is lost, as a datagram may be; anything else
        // (no route, the network gone) ends the allocation.
        if (error == QAbstractSocket::TemporaryError ||
            error == QAbstractSocket::DatagramTooLargeError)
          return;
        Fail(ServerName() + ": " + socket_->errorString().toStdString());
      },
      Qt::QueuedConnection);
  Request(
      stun::kAllocate, [](stun::Builder& b) { b.AddRequestedTransport(stun::kTransportUdp); },
      [this](const stun::Message& message) { Allocated(message); },
      [this](const std::string& why) { Fail(why); });
}

void TurnUdp::Read() {
  std::string& buffer = readBuffer_;
  buffer.resize(static_cast<std::size_t>(kReadBuffer));
  bool any = false;
  while (socket_ != nullptr && socket_->hasPendingDatagrams() &&
         (state_ == State::kAllocating || state_ == State::kAllocated)) {
    const qint64 size = socket_->readDatagram(buffer.data(), kReadBuffer);
    if (size < 0) break;
    any = true;
    unreachable_ = 0;
    heard_.start();
    Handle(std::string_view(buffer.data(), static_cast<std::size_t>(size)));
  }
  if (any || socket_ == nullptr || (state_ != State::kAllocating && state_ != State::kAllocated))
    return;
  // Read even so: Qt watches the socket again only once it has been read.
  socket_->readDatagram(buffer.data(), kReadBuffer);
  Unreachable();
}

void TurnUdp::Unreachable() {
  // Qt says nothing of an ICMP port unreachable on a connected UDP socket but this: a wake-up to
  // read with no datagram (the error taken by its look at the next datagram). Once may be
  // anything; twice, with a datagram sent in between, is a closed port. The second comes from a
  // request sent now (while allocating, the Allocate's next sending), or from the next datagram.
  if (++unreachable_ >= 2) {
    Fail(ServerName() + ": its port is closed (ICMP port unreachable)");
    return;
  }
  Probe();
}

void TurnUdp::Probe() {
  // The Refresh that is due anyway, now; none while one is under way (the timer stopped).
  if (state_ != State::kAllocated || !refreshTimer_.isActive()) return;
  refreshTimer_.stop();
  Refresh();
}

void TurnUdp::Handle(std::string_view bytes) {
  if (stun::IsChannelData(bytes)) {
    // A broken or unknown channel's datagram is dropped, as UDP loses one: nothing to say.
    const std::optional<stun::ChannelMessage> message = stun::ParseChannelData(bytes, nullptr);
    if (!message) return;
    const auto found = channels_.find(message->channel);
    if (found == channels_.end()) return;
    const stun::Address peer = found->second;
    if (onDatagram) onDatagram(peer, message->payload);
    return;
  }
  const std::optional<stun::Message> message = stun::Parse(bytes, nullptr);
  if (!message) return;
  if (message->messageClass == stun::Class::kIndication) {
    Indication(*message);
  } else if (message->messageClass != stun::Class::kRequest) {
    Answer(bytes, *message);
  }
}

void TurnUdp::Indication(const stun::Message& message) {
  if (message.method != stun::kDataIndication || state_ != State::kAllocated) return;
  const std::optional<stun::Address> peer = message.XorAddress(stun::kXorPeerAddress);
  const std::string* data = message.Find(stun::kData);
  if (!peer || data == nullptr || data->size() > stun::kMaxChannelPayload) return;
  if (peers_.count(PeerKey(*peer)) == 0) return;
  if (onDatagram) onDatagram(*peer, *data);
}

void TurnUdp::Answer(std::string_view bytes, const stun::Message& message) {
  const auto found = pending_.find(message.id);
  if (found == pending_.end()) return;  // late, a retransmission's second answer, or never asked
  if (!auth_.Authentic(bytes, message, found->second.request->signedWithKey)) return;
  std::unique_ptr<TurnRequest> transaction = std::move(found->second.request);
  const std::uint64_t peer = found->second.peer;
  pending_.erase(found);
  if (auth_.Settle(*transaction, message, ServerName()) == TurnAuth::Settled::kAgain)
    Transmit(std::move(transaction), peer);
}

void TurnUdp::Request(std::uint16_t method, TurnBuild build, Reply reply,
                      std::function<void(const std::string&)> refused, std::uint64_t peer) {
  Transmit(
      std::make_unique<TurnRequest>(method, std::move(build), std::move(reply), std::move(refused)),
      peer);
}

void TurnUdp::Transmit(std::unique_ptr<TurnRequest> transaction, std::uint64_t peer) {
  // Each signing is a request of its own, with a new id; its retransmissions keep it.
  auth_.Sign(*transaction);
  const stun::TransactionId id = transaction->id;
  const std::uint16_t method = transaction->method;
  const std::string bytes = transaction->bytes;
  pending_[id] = Pending{std::move(transaction), peer};
  // The retransmissions that fall within the bound, each found gone once answered.
  std::chrono::milliseconds at{0};
  for (auto wait = kFirstRetransmission; at + wait < timeout; wait *= 2) {
    at += wait;
    QTimer::singleShot(at, Qt::PreciseTimer, this, [this, id] { Retransmit(id); });
  }
  QTimer::singleShot(timeout, Qt::PreciseTimer, this, [this, id, method] {
    if (pending_.count(id) == 0) return;
    Fail(ServerName() + " did not answer the " + TurnMethodName(method) + " within " +
         TurnSeconds(timeout));
  });
  Write(bytes);
}

void TurnUdp::Retransmit(const stun::TransactionId& id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  Write(found->second.request->bytes);
}

void TurnUdp::Write(const std::string& bytes) {
  if (socket_ == nullptr || (state_ != State::kAllocating && state_ != State::kAllocated)) return;
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void TurnUdp::Allocated(const stun::Message& message) {
  const std::optional<stun::Allocation> allocation = stun::ReadAllocation(message);
  if (!allocation) {
    Fail(ServerName() + " allocated no relayed IPv4 address");
    return;
  }
  allocation_ = *allocation;
  state_ = State::kAllocated;
  heard_.start();
  refreshTimer_.start(TurnRefreshIn(allocation_.lifetime));
  if (onAllocated) onAllocated();
}

void TurnUdp::Refresh() {
  const std::uint32_t lifetime = allocation_.lifetime;
  Request(
      stun::kRefresh, [lifetime](stun::Builder& b) { b.AddUint32(stun::kLifetime, lifetime); },
      [this](const stun::Message& answer) {
        allocation_.lifetime = answer.Uint32(stun::kLifetime).value_or(allocation_.lifetime);
        refreshTimer_.start(TurnRefreshIn(allocation_.lifetime));
      },
      [this](const std::string& why) { Fail(why); });
}

void TurnUdp::Bind(const stun::Address& peer) {
  if (state_ != State::kAllocated) {
    if (onBindFailed) onBindFailed(peer, "no allocation on the relay server");
    return;
  }
  if (peers_.count(PeerKey(peer)) != 0) return;
  // Channels are never handed out again: the server keeps a channel bound to its peer for 10
  // minutes after its last renewal, and refuses it to another.
  if (nextChannel_ > stun::kLastChannel || nextChannel_ < stun::kFirstChannel) {
    if (onBindFailed) onBindFailed(peer, "no channel left on " + ServerName());
    return;
  }
  const std::uint16_t channel = nextChannel_++;
  peers_[PeerKey(peer)] = Peer{channel};
  channels_[channel] = peer;
  Permit(peer);
  BindChannel(peer);
  if (!permissionTimer_.isActive()) permissionTimer_.start(kPermissionRenewal);
  if (!channelTimer_.isActive()) channelTimer_.start(kChannelRenewal);
}

void TurnUdp::Permit(const stun::Address& peer) {
  Request(
      stun::kCreatePermission,
      [peer](stun::Builder& b) { b.AddXorAddress(stun::kXorPeerAddress, peer); },
      [](const stun::Message&) {}, [this, peer](const std::string& why) { Forget(peer, why); },
      PeerKey(peer));
}

void TurnUdp::BindChannel(const stun::Address& peer) {
  const auto found = peers_.find(PeerKey(peer));
  if (found == peers_.end()) return;
  const std::uint16_t channel = found->second.channel;
  Request(
      stun::kChannelBind,
      [peer, channel](stun::Builder& b) {
        // The channel number, then two bytes RFFU (RFC 8656 section 18.1).
        b.AddUint32(stun::kChannelNumber, std::uint32_t{channel} << 16);
        b.AddXorAddress(stun::kXorPeerAddress, peer);
      },
      [this, peer](const stun::Message&) {
        const auto bound = peers_.find(PeerKey(peer));
        if (bound == peers_.end() || bound->second.bound) return;
        bound->second.bound = true;
        if (onBound) onBound(peer);
      },
      [this, peer](const std::string& why) { Forget(peer, why); }, PeerKey(peer));
}

void TurnUdp::Forget(const stun::Address& peer, const std::string& reason) {
  const auto found = peers_.find(PeerKey(peer));
  if (found == peers_.end()) return;
  channels_.erase(found->second.channel);
  peers_.erase(found);
  // Its other requests no longer awaited: a server's silence about a peer that is gone ends
  // nothing.
  for (auto request = pending_.begin(); request != pending_.end();) {
    request = request->second.peer == PeerKey(peer) ? pending_.erase(request) : std::next(request);
  }
  if (onBindFailed) onBindFailed(peer, reason);
}

bool TurnUdp::Send(const stun::Address& peer, std::string_view datagram) {
  if (state_ != State::kAllocated || datagram.size() > stun::kMaxChannelPayload) return false;
  const auto found = peers_.find(PeerKey(peer));
  if (found == peers_.end()) return false;
  if (heard_.hasExpired(kQuiet.count())) Probe();
  if (found->second.bound) {
    Write(stun::ChannelData(found->second.channel, datagram));
    return true;
  }
  stun::Builder indication(stun::kSendIndication, stun::Class::kIndication, NewTransactionId());
  indication.AddXorAddress(stun::kXorPeerAddress, peer).Add(stun::kData, datagram);
  Write(indication.Finish({}, false));
  return true;
}

void TurnUdp::Stop() {
  refreshTimer_.stop();
  permissionTimer_.stop();
  channelTimer_.stop();
  pending_.clear();
  peers_.clear();
  channels_.clear();
}

void TurnUdp::Fail(const std::string& reason) {
  if (state_ == State::kFailed || state_ == State::kClosed) return;
  state_ = State::kFailed;
  Stop();
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
  }
  if (onFailed) onFailed(reason);
}

void TurnUdp::Close() {
  if (state_ == State::kFailed || state_ == State::kClosed) return;
  if (state_ == State::kAllocated) {
    // The allocation given back at once rather than left to its lifetime; one datagram, no
    // answer awaited (lost, the server ends the allocation at its lifetime).
    Write(auth_.Sign(stun::kRefresh, NewTransactionId(),
                     [](stun::Builder& b) { b.AddUint32(stun::kLifetime, 0); }));
  }
  state_ = State::kClosed;
  Stop();
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->close();
  }
}

}  // namespace vh
