// A client of one relay server (TURN, RFC 8656) with TCP allocations (RFC 6062), for a host that
// nobody can reach and for the players who join it through the same server.
//
// The host allocates a relayed TCP address on the server and permits the server's own relay
// address (every joiner arrives from there, as the server connects relay to relay); for each
// peer the server announces, it opens a second connection to the server and binds it to that
// peer, and hands it on. A joiner allocates too, asks the server to connect its allocation to
// the host's relayed address, and binds a second connection the same way: that one then carries
// the bytes end to end. A handed-on connection carries only the peer's bytes, both ways; some may
// already wait in it when it is handed on (read them at once).
//
// Every wait is bounded by `timeout` (a server that never answers, or answers too late, ends in
// onFailed with a line that says so). Credentials are long-term (RFC 8489 section 9.2; coturn's
// REST form is that too, with a derived user name and password); neither the user name nor the
// password is ever in a line this client gives. Events come from inside Qt's signals: a callback
// may close the client, never delete it (deleteLater).
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lobby/stun.h"
#include "lobby/turnauth.h"

class QTcpSocket;

namespace vh {

class TurnClient : public QObject {
  Q_OBJECT
 public:
  enum class State {
    kIdle,        // Allocate not called yet
    kAllocating,  // connecting to the server, the credential round, the Allocate
    kAllocated,   // a relayed address: the only state that permits, connects or takes peers
    kFailed,      // the allocation failed or was lost; onFailed has said why, once
    kClosed,      // closed from this side
  };

  using Credentials = TurnCredentials;
  // coturn's REST form (--use-auth-secret): the user name "<expiry>:<name>", the password the
  // base64 of HMAC-SHA1(secret, user name); `expiry` in seconds since 1970.
  static Credentials FromSharedSecret(std::string_view secret, std::string_view name,
                                      std::int64_t expiry);

  TurnClient(QHostAddress server, quint16 port, Credentials credentials, QObject* parent = nullptr);
  ~TurnClient() override;

  // Each wait's bound: the connection to the server, every answer, a peer's binding (precise
  // timers: Qt's default coarse ones fire up to 5 % early). The server gives a peer 30 s to be
  // bound, so it must stay below that.
  std::chrono::milliseconds timeout{10000};

  State state() const { return state_; }
  // Once allocated: the relayed address that peers reach, and this side's own address as the
  // server sees it (its outside address behind a router).
  stun::Address relayed() const { return allocation_.relayed; }
  stun::Address mapped() const { return allocation_.mapped; }
  // The error code of the server's last refusal that failed a request (401 for a user name or
  // password it does not take, 486 over the user's quota); 0 while there was none, as when the
  // allocation failed for a connection lost or an answer that never came.
  int refusal() const { return auth_.refusal(); }
  // The lifetime the server granted, in seconds; refreshed a minute before it ends.
  std::uint32_t lifetime() const { return allocation_.lifetime; }

  // Connects to the server and allocates a relayed TCP address; onAllocated or onFailed.
  void Allocate();
  // Lets peers at `ip` connect to the relayed address (the host permits the server's relay
  // address); renewed every 4 minutes of the server's 5. onPermitted the first time, or
  // onFailed: a host that cannot permit is reached by nobody.
  void Permit(std::uint32_t ip);
  // A joiner: a connection through the server to `peer`, a host's relayed address; onConnected,
  // or onConnectFailed (the allocation stays).
  void Connect(const stun::Address& peer);
  // Gives the allocation back (a Refresh of lifetime 0) and closes every connection not handed
  // on yet; nothing is reported after.
  void Close();

  std::function<void()> onAllocated;
  std::function<void()> onPermitted;
  // The allocation failed or is gone: the reason, once.
  std::function<void(const std::string& reason)> onFailed;
  // A host's peer, bound: the connection (the receiver owns it: its parent is cleared) and the
  // peer's address as the server gives it (for a joiner through the same server, the joiner's
  // relayed address).
  std::function<void(QTcpSocket* connection, const stun::Address& peer)> onPeer;
  // A peer the server announced that could not be bound; the host's allocation stays.
  std::function<void(const std::string& reason)> onPeerFailed;
  // A joiner's connection to `peer`, end to end (owned by the receiver as with onPeer).
  std::function<void(QTcpSocket* connection, const stun::Address& peer)> onConnected;
  std::function<void(const stun::Address& peer, const std::string& reason)> onConnectFailed;

 private:
  struct DataConnection;
  using Reply = std::function<void(const stun::Message&)>;

  void ControlConnected();
  void ControlRead();
  void ControlGone(const std::string& why);
  void Handle(const std::string& bytes, const stun::Message& message);
  void Indication(const stun::Message& message);
  // Sends a request on the control connection: `build` adds its attributes to a builder (it is
  // called again when the server asks for credentials or a fresh nonce); `reply` gets the success.
  void Request(std::uint16_t method, std::function<void(stun::Builder&)> build, Reply reply,
               std::function<void(const std::string&)> failed);
  void Send(std::unique_ptr<TurnRequest> transaction);
  void Allocated(const stun::Message& message);
  void Refresh(std::uint32_t lifetime);
  void SendPermissions();
  void Fail(const std::string& reason);
  // A second connection to the server, bound to `connectionId`; `joiner` says whose it is.
  void Bind(std::uint32_t connectionId, const stun::Address& peer, bool joiner);
  // Each data connection by its serial number, which a late timer finds gone.
  void DataConnected(std::uint64_t serial);
  void DataRead(std::uint64_t serial);
  void DataFailed(std::uint64_t serial, const std::string& why);
  void DropData(std::uint64_t serial);
  std::string ServerName() const;

  const QHostAddress server_;
  const quint16 port_;
  State state_ = State::kIdle;
  QTcpSocket* control_ = nullptr;  // a child of this client
  std::string received_;           // control bytes not yet a whole message
  TurnAuth auth_;
  stun::Allocation allocation_;
  std::vector<std::uint32_t> permitted_;
  bool permittedOnce_ = false;
  std::uint64_t connectSerial_ = 0;  // which connection attempt a late timer belongs to
  QTimer refreshTimer_;
  QTimer permissionTimer_;
  std::map<stun::TransactionId, std::unique_ptr<TurnRequest>> pending_;
  std::map<std::uint64_t, std::unique_ptr<DataConnection>> data_;
  std::uint64_t nextSerial_ = 1;
};

}  // namespace vh
