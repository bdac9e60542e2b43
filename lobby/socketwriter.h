// Writes to a connected socket's descriptor itself, never through QTcpSocket's write.
//
// When one of Qt's writes fails (the peer has gone), Qt closes the descriptor at once, and with
// it go the bytes the peer sent before it went that the system still held for us. Writing here
// instead leaves the descriptor open on a failure, so the owner can take those bytes first and
// only then drop the socket.
#pragma once

#include <QPointer>
#include <QSocketNotifier>
#include <functional>
#include <string>
#include <string_view>

class QTcpSocket;

namespace vh {

class SocketWriter {
 public:
  // `backlog` bounds what may wait here for a peer beyond what the system holds for it: a peer
  // whose program has stopped reading counts as failed past it.
  SocketWriter(QTcpSocket* socket, std::size_t backlog);
  ~SocketWriter();
  SocketWriter(const SocketWriter&) = delete;
  SocketWriter& operator=(const SocketWriter&) = delete;

  // Sends at once what the system takes and the rest as the peer reads. After a failure it
  // writes nothing more.
  void Write(std::string_view bytes);
  bool failed() const { return failed_; }
  std::size_t waiting() const { return waiting_.size(); }
  // Stops watching the descriptor; call it before the descriptor is closed.
  void Stop();

  // Told once, on the first failure; the descriptor is still open then.
  std::function<void(const std::string& why)> onFailure;
  // Told when nothing waits any more.
  std::function<void()> onDrained;

 private:
  void Flush();
  void Fail(const std::string& why);

  QTcpSocket* socket_;
  std::size_t backlog_;
  std::string waiting_;
  QPointer<QSocketNotifier> writable_;
  bool failed_ = false;
};

}  // namespace vh
