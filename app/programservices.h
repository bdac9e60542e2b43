// What the lobby session asks of the program besides its window (SessionServices): the home
// router's forwards, the answers to the start panels on the local network, the failure log and
// the game's launch and end. No widget: what it needs of the window (the player's settings, this
// machine's address, a line in the chat log) comes in as a few callbacks.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lobby/session.h"
#include "settings/switches.h"

class QTcpSocket;

namespace vh {

class LobbyResponder;
class RelayHost;
class RelayJoin;
class TurnUdp;
struct JoinTarget;
namespace router {
class PortMapper;
struct Outcome;
}  // namespace router

class ProgramServices : public QObject {
  Q_OBJECT
 public:
  // The window's side of it.
  struct Window {
    std::function<std::string()> nick;                    // the settings dialog's nickname
    std::function<std::string()> pasta;                   // and game folder
    std::function<std::string()> ownAddress;              // this machine's address, as shown
    std::function<void(const std::string& line)> notice;  // a line of the program's own
    std::function<int()> lobbyPort;                       // the port a host listens on
    // Through the relay server: a player's connection for the host's listening socket, and a
    // joined player's connection to the host (with its own address as the server sees it), or
    // why there is none.
    std::function<void(QTcpSocket*, const std::string& address, bool throughServer)> adoptPlayer;
    std::function<void(QTcpSocket*, const std::string& ownAddress)> joinedThroughServer;
    std::function<void(const std::string& error)> joinFailed;
  };

  // `switches` are the window's, read from the settings file when it first shows.
  ProgramServices(const Switches& switches, Window window, QObject* parent = nullptr);
  ~ProgramServices() override;

  // Once the session exists: the router's line and the answers read where it is.
  void Attach(const Session& session) { session_ = &session; }
  SessionServices ForSession();

  // Asks the home router, off this thread, to forward the ports this role needs; the outcome
  // comes back as one notice line. A joined player who then hosts gets the lobby port added.
  void OpenRouterPorts(bool hosting);
  // A host answers the others' start panels.
  void AnswerLobbySearches();
  // JOIN at the relay server's own address ([Rede] Servidor) goes through it: true when it does
  // (the connection comes later through joinedThroughServer, or joinFailed). `lobbyPort` where
  // the target names none.
  bool JoinThroughServer(const JoinTarget& target, int lobbyPort);
  // The connection to the host is over, or given up: its allocation goes back.
  void JoinEnded();
  // The way in through the relay server, while hosting through it.
  const RelayHost* relayHost() const { return relayHost_.get(); }
  LobbyResponder* lobbyResponder() const { return responder_.get(); }
  // One line in the failure log (vesk-holvane.log beside the settings file, and standard error):
  // what failed and the reason, both Windows-1252. Nothing is shown.
  void LogFailure(std::string_view what, std::string_view reason) const;

 private:
  // This player's allocation for the game's datagrams on the relay server, once per program:
  // taken on entering the first lobby, kept (refreshed) after, and taken again after a loss.
  void OpenGameRelay();

  // The router's outcome, as a host's line or, where nobody comes in and a relay server is set,
  // after the server has answered.
  void RouterAnswered(const router::Outcome& outcome);
  void HostThroughServer();
  void LogServerFailure(std::string_view reason) const;

  const Switches& switches_;
  Window window_;
  const Session* session_ = nullptr;
  std::unique_ptr<LobbyResponder> responder_;
  std::unique_ptr<RelayHost> relayHost_;
  // The router's line held until the relay server has answered.
  std::unique_ptr<router::Outcome> heldOutcome_;
  std::unique_ptr<RelayJoin> relayJoin_;
  std::unique_ptr<TurnUdp> gameRelay_;
  // The host's game allocation waits for the router's line (routerAnswered_) and, where the lobby
  // goes through the server, for the server's answer (heldOutcome_ gone).
  bool gameRelayWanted_ = false;
  bool routerAnswered_ = false;
  std::function<void(const stun::Address&, std::string_view)> fromGameRelay_;
  // Declared last: destroyed first, taking back the router's forwards while the rest is whole.
  std::unique_ptr<router::PortMapper> router_;
};

}  // namespace vh
