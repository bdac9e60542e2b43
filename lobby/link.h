// One TCP link of the lobby, on either side: the host's end of a player's connection, or a
// player's end of its connection to the host. The two rules at the top of transport.h (events on
// a later turn of the event loop; sends straight to the descriptor, and on a failed one what the
// peer sent read first) are coded here, once for both sides.
//
// Its life is one State. A link ends once: when its socket goes, its end is posted behind what is
// already queued; the end first hands on whatever is still unread, then reports the drop (unless
// this side closed it) and says it is done, after which nothing more comes from it.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lobby/eventqueue.h"
#include "lobby/socketwriter.h"

class QHostAddress;
class QTcpSocket;

namespace vh {

// Runs `job` through `queue` on a later turn of the event loop, never from inside the signal that
// asked for it; not at all when `context` is gone by then.
void Later(QObject* context, EventQueue& queue, EventQueue::Job job);

class Link : public QObject {
  Q_OBJECT
 public:
  enum class State {
    kConnecting,  // a player's attempt, not connected yet
    kOpen,        // connected: the only state that sends
    kClosing,     // closed from this side: what was sent leaves, then the socket closes
    kDropped,     // gone by the peer or a failure; its end is posted and reports the drop
    kClosed,      // closed from this side and gone; its end is posted and reports nothing
    kDone,        // its end has run, or this side abandoned it: nothing more comes from it
  };

  // Takes `socket` over: a connected one (accepted by the host) is open at once, an unconnected
  // one waits for Connect.
  Link(EventQueue& queue, QTcpSocket* socket, QObject* parent = nullptr);
  ~Link() override;

  State state() const { return state_; }
  // The system's descriptor of the socket, -1 when it has none (before it connects, once gone).
  qintptr socketDescriptor() const;
  bool connected() const;
  // Binds to `local` unless it is null, then starts connecting. The error when `local` cannot be
  // bound; a refusal later comes through onFailedAttempt.
  [[nodiscard]] std::optional<std::string> Connect(const QHostAddress& target, quint16 port,
                                                   const QHostAddress& local);
  // Writes the bytes as they are while connected; nothing otherwise.
  void Send(std::string_view bytes);
  // Every byte that has arrived and not been read yet.
  std::string Receive();
  bool hasUnread() const;
  // Bytes sent that the system has not taken yet.
  std::size_t waiting() const { return writer_.waiting(); }
  // Posts a read for bytes that came before anyone watched (with an accepted connection).
  void ReadWaiting();
  // Closes from this side: what was sent leaves first; its end reports no drop.
  void Close();
  // Drops it from this side at once, raising nothing more; the owner then frees it.
  void Abandon();

  // Each run through the queue, and only while the link is not done.
  std::function<void()> onConnected;
  std::function<void()> onRead;
  // The peer closed or broke the link; `error` is empty for an orderly close.
  std::function<void(const std::string& error)> onDropped;
  // Its end has run: the owner frees it.
  std::function<void()> onDone;
  // Each run at once, from inside the socket's signal.
  std::function<void()> onGone;  // the socket has closed; its end is posted
  std::function<void(const std::string& error)> onFailedAttempt;

 private:
  void Post(EventQueue::Job job);
  void PostRead();
  void Connected();
  // Small sends leave at once, without waiting for the peer's acknowledgement of the last one.
  void SendAtOnce();
  void Failed(QAbstractSocket::SocketError error);
  void Gone();
  void End();
  // A send failed: what the peer sent before it went is kept, then the socket is dropped.
  void SendFailed(const std::string& why);
  void Record(std::string error);

  EventQueue& queue_;
  QTcpSocket* socket_;  // a child of this link
  SocketWriter writer_;
  State state_;
  std::string rescued_;  // taken from the socket before a failure; handed out before the rest
  std::string error_;    // the first failure; none for the peer's orderly close
  bool readPosted_ = false;
};

}  // namespace vh
