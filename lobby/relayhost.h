// A host's lobby through the relay server, for a host nobody outside can reach (no forward of the
// lobby port, carrier-grade NAT, no router that answers): the others come in at the address the
// server relays to this host (lobby/turnclient.h), and each connection they open there is handed
// to the lobby's listening socket as if it were accepted.
//
// The host permits the server's own relay address only: another program of the same server comes
// from there (it asks the server to connect it, so the server stays closed to strangers), and
// reports its player's own address in the lobby itself. With a server that relays for anyone
// (coturn's server-relay), a player without a relay client comes in from its own address.
//
// An allocation lost (the server restarted, the connection broken) or never made is tried again,
// 5 s after the first failure and twice as long after each next one, up to a minute; a user name
// or password the server refuses is not, as it would only be refused again. Each trouble is one
// line for the chat log, said once until the allocation is made again; the reasons behind it go
// to the failure log. A server that goes away while hosting is one line ("a ligação ... caiu"),
// and its return another.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lobby/turnclient.h"

class QTcpSocket;

namespace vh {

// A relay server as the settings name it.
struct RelayServerAddress {
  QHostAddress address;
  quint16 port = 0;
  TurnClient::Credentials credentials;
  // "203.0.113.7:3478", for the lines the player reads.
  std::string Name() const;
};

enum class RelayTrouble : std::uint8_t {
  kUnreachable,  // no connection, or no answer within the bound
  kCredentials,  // the user name or password refused (401, 441): not tried again
  kQuota,        // the user's or the server's allocations used up (486, 508)
  kRefused,      // any other refusal
  kLost,         // an allocation made, then lost
};

// The line for the chat log (Windows-1252); `retryIn` is when it is tried again, if it is.
std::string DescribeTrouble(RelayTrouble trouble, const std::string& server,
                            std::optional<std::chrono::seconds> retryIn);

// The line for the chat log (Windows-1252) once the host has an allocation again after a trouble,
// at `relayed`.
std::string DescribeReturn(const std::string& server, const stun::Address& relayed);

class RelayHost : public QObject {
  Q_OBJECT
 public:
  explicit RelayHost(RelayServerAddress server, QObject* parent = nullptr);
  ~RelayHost() override;

  // Each wait's bound, and the first pause before trying again (doubled up to kLongestRetry).
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds firstRetry{5000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};

  // Allocates, and keeps an allocation until Stop or the end.
  void Start();
  void Stop();
  // Allocated and permitted: where the others come in, and this host as the server sees it.
  bool ready() const { return ready_; }
  stun::Address relayed() const { return relayed_; }
  stun::Address mapped() const { return mapped_; }
  const RelayServerAddress& server() const { return server_; }

  // Ready, for the first time or again after a trouble.
  std::function<void()> onReady;
  // A trouble, once until ready again.
  std::function<void(RelayTrouble trouble, std::optional<std::chrono::seconds> retryIn)> onTrouble;
  // A player's connection, bound: the receiver owns it. `address` is the player's own as the
  // server gives it; `throughServer` when it comes from the server's relay address (another
  // program of the server's, whose own address it reports).
  std::function<void(QTcpSocket* connection, const std::string& address, bool throughServer)>
      onPlayer;
  // A reason for the failure log (never a credential).
  std::function<void(std::string_view reason)> logFailure;

 private:
  void Allocate();
  void Failed(const std::string& reason);
  void Log(const std::string& reason);

  const RelayServerAddress server_;
  bool started_ = false;
  bool ready_ = false;
  std::optional<RelayTrouble> told_;
  std::chrono::milliseconds nextRetry_{0};
  stun::Address relayed_;
  stun::Address mapped_;
  QPointer<TurnClient> client_;
  QTimer retry_;
};

}  // namespace vh
