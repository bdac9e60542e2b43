#include "lobby/link.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <cstdio>
#include <utility>

#include "platform/socketsend.h"

namespace vh {
namespace {

// What Qt may buffer per connection before it stops reading and lets TCP hold the peer back.
constexpr qint64 kReadBuffer = 64 * 1024;
// What may wait for a peer beyond what the system holds for it: a peer whose program has stopped
// reading would otherwise make this side keep everything the lobby says to it, for as long as it
// runs. Past this, the link counts as failed, as a send that the system refuses does.
constexpr std::size_t kWriteBacklog = 1024 * 1024;

std::string ToStd(const QByteArray& bytes) {
  return std::string(bytes.constData(), bytes.size());
}

}  // namespace

void Later(QObject* context, EventQueue& queue, EventQueue::Job job) {
  QMetaObject::invokeMethod(
      context, [&queue, job = std::move(job)]() mutable { queue.Post(std::move(job)); },
      Qt::QueuedConnection);
}

Link::Link(EventQueue& queue, QTcpSocket* socket, QObject* parent)
    : QObject(parent),
      queue_(queue),
      socket_(socket),
      writer_(socket, kWriteBacklog),
      state_(socket->state() == QAbstractSocket::ConnectedState ? State::kOpen
                                                                : State::kConnecting) {
  socket_->setParent(this);
  socket_->setReadBufferSize(kReadBuffer);
  if (state_ == State::kOpen) SendAtOnce();
  writer_.onFailure = [this](const std::string& why) { SendFailed(why); };
  connect(socket_, &QTcpSocket::connected, this, &Link::Connected);
  connect(socket_, &QTcpSocket::readyRead, this, &Link::PostRead);
  connect(socket_, &QTcpSocket::errorOccurred, this, &Link::Failed);
  connect(socket_, &QTcpSocket::disconnected, this, &Link::Gone);
  connect(socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::UnconnectedState) Gone();
  });
}

Link::~Link() = default;

qintptr Link::socketDescriptor() const {
  return socket_->socketDescriptor();
}

bool Link::connected() const {
  return state_ == State::kOpen && socket_->state() == QAbstractSocket::ConnectedState;
}

std::optional<std::string> Link::Connect(const QHostAddress& target, quint16 port,
                                         const QHostAddress& local) {
  if (!local.isNull() && !socket_->bind(local)) return socket_->errorString().toStdString();
  socket_->connectToHost(target, port);
  return std::nullopt;
}

void Link::Send(std::string_view bytes) {
  if (connected()) writer_.Write(bytes);
}

std::string Link::Receive() {
  std::string bytes = std::exchange(rescued_, {});
  if (socket_->bytesAvailable() > 0) bytes += ToStd(socket_->readAll());
  return bytes;
}

bool Link::hasUnread() const {
  return !rescued_.empty() || socket_->bytesAvailable() > 0;
}

void Link::ReadWaiting() {
  if (hasUnread()) PostRead();
}

void Link::Close() {
  if (state_ == State::kOpen) {
    state_ = State::kClosing;
  } else if (state_ == State::kDropped) {
    state_ = State::kClosed;  // its end is posted already; now it reports nothing
  } else {
    return;
  }
  // What was sent goes first (a kick notice), then the close.
  if (writer_.waiting() == 0) {
    socket_->disconnectFromHost();
  } else {
    writer_.onDrained = [this] { socket_->disconnectFromHost(); };
  }
}

void Link::Abandon() {
  state_ = State::kDone;
  socket_->disconnect(this);
  writer_.Stop();
  socket_->abort();
}

void Link::Post(EventQueue::Job job) {
  Later(this, queue_, [self = QPointer<Link>(this), job = std::move(job)] {
    if (self && self->state_ != State::kDone) job();
  });
}

void Link::PostRead() {
  if (readPosted_) return;
  readPosted_ = true;
  Post([this] {
    readPosted_ = false;
    if (hasUnread() && onRead) onRead();
  });
}

void Link::Connected() {
  if (state_ != State::kConnecting) return;
  state_ = State::kOpen;
  SendAtOnce();
  Post([this] {
    if (onConnected) onConnected();
  });
}

void Link::Failed(QAbstractSocket::SocketError error) {
  switch (state_) {
    case State::kConnecting:
      // A failed attempt: its error alone, never an end.
      state_ = State::kDone;
      if (onFailedAttempt) onFailedAttempt(socket_->errorString().toStdString());
      return;
    case State::kOpen:
    case State::kDropped:
      if (error != QAbstractSocket::RemoteHostClosedError)
        Record(socket_->errorString().toStdString());
      return;
    case State::kClosing:
    case State::kClosed:
    case State::kDone:
      return;  // closed from this side, or over: nobody hears of it
  }
}

void Link::Gone() {
  writer_.Stop();  // the descriptor is gone, and its number may be reused
  if (state_ == State::kOpen) {
    state_ = State::kDropped;
  } else if (state_ == State::kClosing) {
    state_ = State::kClosed;
  } else {
    return;  // not connected yet (a failed attempt comes as an error), or gone already
  }
  if (onGone) onGone();
  Post([this] { End(); });
}

void Link::End() {
  const QPointer<Link> self(this);
  // What the peer sent before it went (a kick notice, a last line) is read before it goes.
  if (hasUnread() && onRead) onRead();
  if (!self || state_ == State::kDone) return;
  if (state_ == State::kDropped && onDropped) {
    const std::string error = error_;
    onDropped(error);
    if (!self) return;
  }
  state_ = State::kDone;
  if (onDone) onDone();
}

void Link::SendAtOnce() {
  // Frames are small and often sent back to back (a joined player's relayed game packets: a TDGR:
  // to each other player 30 times a second). With Nagle's algorithm each waited for the host's
  // delayed acknowledgement of the one before it: 31.7 to 40.7 ms from a joined player to the
  // host over a network of no delay of its own, against 0.3 ms without. Set on the descriptor
  // itself once there is one: Qt's LowDelayOption does nothing on a socket without one, as a
  // player's is until it connects.
  if (auto error = SendSmallWritesAtOnce(socket_->socketDescriptor())) {
    std::fprintf(stderr, "vesk-holvane: lobby connection: TCP_NODELAY: %s\n", error->c_str());
  }
}

void Link::SendFailed(const std::string& why) {
  // Its end follows, after what the peer had sent.
  Record(why);
  rescued_ += ToStd(socket_->readAll());
  if (socket_->state() == QAbstractSocket::ConnectedState) {
    ReceiveNow(socket_->socketDescriptor(), rescued_);
  }
  socket_->abort();
}

void Link::Record(std::string error) {
  if (error_.empty()) error_ = std::move(error);
}

}  // namespace vh
