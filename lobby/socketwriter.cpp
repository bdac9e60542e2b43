/*
 * Sends bytes straight to the descriptor and keeps in waiting_ what the system did not take. A
 * write notifier then runs Flush until nothing waits. A failed send or an overfull backlog ends in
 * Fail, after which failed_ stops further writing.
 */
#include "lobby/socketwriter.h"

#include <QTcpSocket>

#include "platform/socketsend.h"

namespace vh {

SocketWriter::SocketWriter(QTcpSocket* socket, std::size_t backlog)
    : socket_(socket), backlog_(backlog) {}

SocketWriter::~SocketWriter() {
  Stop();
}

void SocketWriter::Write(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  // With bytes already waiting, new ones must queue behind them, or the peer would get them out of
  // order.
  if (waiting_.empty()) {
    const auto sent = SendNow(socket_->socketDescriptor(), bytes);
    if (!sent) return Fail("The peer has closed the connection");
    bytes.remove_prefix(*sent);
    if (bytes.empty()) return;
  }
  if (waiting_.size() + bytes.size() > backlog_) return Fail("The peer has stopped reading");
  waiting_.append(bytes);
  if (!writable_) {
    writable_ = new QSocketNotifier(socket_->socketDescriptor(), QSocketNotifier::Write, socket_);
    QObject::connect(writable_, &QSocketNotifier::activated, socket_, [this] { Flush(); });
  }
  writable_->setEnabled(true);
}

void SocketWriter::Flush() {
  if (failed_) return;
  const auto sent = SendNow(socket_->socketDescriptor(), waiting_);
  if (!sent) return Fail("The peer has closed the connection");
  waiting_.erase(0, *sent);
  if (!waiting_.empty()) return;
  // A write notifier left enabled would keep firing while the socket has room.
  if (writable_) writable_->setEnabled(false);
  if (onDrained) onDrained();
}

void SocketWriter::Fail(const std::string& why) {
  failed_ = true;
  waiting_.clear();
  Stop();
  if (onFailure) onFailure(why);
}

void SocketWriter::Stop() {
  if (!writable_) return;
  writable_->setEnabled(false);
  writable_->deleteLater();  // it may be the very notifier whose signal is running
  writable_ = nullptr;
}

}  // namespace vh
