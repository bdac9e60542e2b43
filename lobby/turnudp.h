// A client of one relay server (TURN, RFC 8656) with a UDP allocation, for the game's datagrams
// between players whose routers let nothing in: each player allocates a relayed address on the
// server, learns the others' relayed addresses (over the lobby), binds each, and sends to it.
// The server passes a datagram on only from an address this side has permitted, by its IP alone
// (RFC 8656 section 9), and every relayed address of one server may share one IP: this client
// drops whatever comes from a peer it did not bind, port and all.
//
// A bound peer gets a channel (0x4000 on, one per peer): its datagrams then carry 4 bytes of
// header instead of a Send indication's 36, and neither end parses STUN for them. Through
// coturn 4.6 in namespaces the server adds 0.07 to 0.11 ms to a round trip over the channels
// against a bare UDP forwarder on the same path (bench/turnudp.sh). Until the channel is bound
// (one round trip to the server), a datagram goes as a Send indication, so nothing waits.
// Permissions are renewed every 4 minutes (the server keeps them 5), channels every 9 (kept 10),
// the allocation a minute before its lifetime ends.
//
// Over UDP a request or its answer may be lost: each is sent again after 500 ms, then 1 s, 2 s,
// 4 s (RFC 8489 section 6.2.1), until its answer or `timeout` (then onFailed says which request
// went unanswered). The socket takes datagrams from the server alone. A server that has gone
// shows in one of two ways. Where the system passes an ICMP port unreachable on (Linux), the
// client asks the server at once with a Refresh, and a second ICMP ends the allocation: within
// about 0.1 s of the next datagram sent. Where it does not (under Wine, so likely Windows: Qt's
// UDP socket there said nothing of it), a player that sends with nothing from the server for 5 s
// asks it with a Refresh, whose bound then tells: within 5 s plus `timeout`. A player sending
// nothing learns at the next request (a Bind, or a renewal within 4 minutes).
//
// Credentials are long-term (RFC 8489 section 9.2, turnauth.h); neither the user name nor the
// password is ever in a line this client gives. Events come from inside Qt's signals: a callback
// may close the client, never delete it (deleteLater).
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lobby/stun.h"
#include "lobby/turnauth.h"

class QUdpSocket;

namespace vh {

class TurnUdp : public QObject {
  Q_OBJECT
 public:
  enum class State {
    kIdle,        // Allocate not called yet
    kAllocating,  // the credential round, the Allocate
    kAllocated,   // a relayed address: the only state that binds and sends
    kFailed,      // the allocation failed or was lost; onFailed has said why, once
    kClosed,      // closed from this side
  };

  // The socket is bound to an ephemeral port on `local` (any address by default).
  TurnUdp(QHostAddress server, quint16 port, TurnCredentials credentials,
          QHostAddress local = QHostAddress::AnyIPv4, QObject* parent = nullptr);
  ~TurnUdp() override;

  // Each request's bound, retransmissions included (precise timers: Qt's default coarse ones
  // fire up to 5 % early). 10 s: five sendings, at 0, 0.5, 1.5, 3.5 and 7.5 s.
  std::chrono::milliseconds timeout{10000};

  State state() const { return state_; }
  // Once allocated: the relayed address that peers send to, and this side's own address as the
  // server sees it (its outside address behind a router).
  stun::Address relayed() const { return allocation_.relayed; }
  stun::Address mapped() const { return allocation_.mapped; }
  // The lifetime the server granted, in seconds.
  std::uint32_t lifetime() const { return allocation_.lifetime; }

  // Allocates a relayed UDP address; onAllocated or onFailed, once.
  void Allocate();
  // Lets `peer` (its relayed address) send here and gives it a channel: a CreatePermission and a
  // ChannelBind; onBound once the channel is, or onBindFailed (the peer is forgotten, the
  // allocation stays). Binding a peer again does nothing.
  void Bind(const stun::Address& peer);
  // One datagram to a peer given to Bind, of at most stun::kMaxChannelPayload bytes; false, and
  // nothing sent, for a larger one, a peer not given to Bind, or no allocation.
  bool Send(const stun::Address& peer, std::string_view datagram);
  // Gives the allocation back (a Refresh of lifetime 0, not awaited); nothing is reported after.
  void Close();

  std::function<void()> onAllocated;
  // The allocation failed or is gone: the reason, once.
  std::function<void(const std::string& reason)> onFailed;
  std::function<void(const stun::Address& peer)> onBound;
  std::function<void(const stun::Address& peer, const std::string& reason)> onBindFailed;
  // A bound peer's datagram, from a channel or a Data indication; the bytes live for the call.
  std::function<void(const stun::Address& peer, std::string_view datagram)> onDatagram;

 private:
  struct Peer {
    std::uint16_t channel;
    bool bound = false;  // the server took the channel: datagrams go as ChannelData
  };
  using Reply = std::function<void(const stun::Message&)>;

  void Read();
  void Unreachable();
  void Probe();
  void Handle(std::string_view bytes);
  void Indication(const stun::Message& message);
  void Answer(std::string_view bytes, const stun::Message& message);
  // Sends a request: `build` adds its attributes (called again for each credential round);
  // `reply` gets the success, `refused` an error answer's line. No answer within `timeout` fails
  // the allocation, unless it was for a `peer` (ip << 16 | port) forgotten since.
  void Request(std::uint16_t method, TurnBuild build, Reply reply,
               std::function<void(const std::string&)> refused, std::uint64_t peer = 0);
  void Transmit(std::unique_ptr<TurnRequest> transaction, std::uint64_t peer);
  void Retransmit(const stun::TransactionId& id);
  void Write(const std::string& bytes);
  void Allocated(const stun::Message& message);
  void Refresh();
  void Permit(const stun::Address& peer);
  void BindChannel(const stun::Address& peer);
  void Forget(const stun::Address& peer, const std::string& reason);
  void Fail(const std::string& reason);
  void Stop();
  std::string ServerName() const;

  const QHostAddress server_;
  const quint16 port_;
  const QHostAddress local_;
  TurnAuth auth_;
  State state_ = State::kIdle;
  QUdpSocket* socket_ = nullptr;  // a child of this client
  std::string readBuffer_;        // each datagram read whole into it
  stun::Allocation allocation_;
  int unreachable_ = 0;  // wake-ups with no datagram since the server's last one
  QElapsedTimer heard_;  // since the server's last datagram
  // Peers by address; channels in the order bound, the next one handed out below.
  std::map<std::uint64_t, Peer> peers_;
  std::map<std::uint16_t, stun::Address> channels_;
  std::uint16_t nextChannel_ = stun::kFirstChannel;
  QTimer refreshTimer_;
  QTimer permissionTimer_;
  QTimer channelTimer_;
  struct Pending {
    std::unique_ptr<TurnRequest> request;
    std::uint64_t peer;  // whose (ip << 16 | port); 0 for the allocation's own
  };
  std::map<stun::TransactionId, Pending> pending_;
};

}  // namespace vh
