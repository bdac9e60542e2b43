/*
 * Carries out what a lobby session asks of the rest of the program: router ports, relay server,
 * answers to lobby searches, game launch and failure log. ForSession packs these as callbacks, and
 * results come back through window_. A host's router answer decides what follows: RouterAnswered
 * writes its line or holds it for HostThroughServer, and a game relay asked for meanwhile waits in
 * gameRelayWanted_ until that is settled.
 */
#include "app/programservices.h"

#include "app/discoveryhook.h"
#include "app/routerhook.h"
#include "base/failurelog.h"
#include "base/ipv4.h"
#include "base/text.h"
#include "game/launch.h"
#include "lobby/lobbyresponder.h"
#include "lobby/relayhost.h"
#include "lobby/relayjoin.h"
#include "lobby/turnudp.h"
#include "router/notice.h"
#include "router/portmapper.h"
#include "settings/checks.h"
#include "settings/nickname.h"
#include "settings/programsettings.h"

namespace vh {
namespace {

router::GatewayFactory& Factory() {
  static router::GatewayFactory factory;
  return factory;
}

RelayServerAddress AddressOf(const RelayServer& relay) {
  return {QHostAddress(QString::fromStdString(relay.address)),
          relay.port,
          {relay.user, std::string(relay.password.reveal())}};
}

}  // namespace

void UseRouterGateways(router::GatewayFactory factory) {
  Factory() = std::move(factory);
}

const router::GatewayFactory& RouterGateways() {
  return Factory();
}

ProgramServices::ProgramServices(const Switches& switches, Window window, QObject* parent)
    : QObject(parent), switches_(switches), window_(std::move(window)) {}

ProgramServices::~ProgramServices() = default;

// Before the router's line: the allocation is only worth it where nobody comes in otherwise, so
// a host that can be reached keeps its own address and the server is never in its path.
void ProgramServices::RouterAnswered(const router::Outcome& outcome) {
  // Asked now rather than when the ports were requested: the answer comes through the event queue,
  // and the player may have left the lobby since.
  const bool host = session_ && session_->hosting();
  routerAnswered_ = true;
  if (!host || !switches_.relay || !router::HostUnreachable(outcome, window_.ownAddress())) {
    window_.notice(router::DescribeOutcome(outcome, host, window_.ownAddress()));
    if (gameRelayWanted_) OpenGameRelay();
    return;
  }
  // While this is set the router's line is still unwritten, and OpenGameRelay keeps a host's
  // request waiting.
  heldOutcome_ = std::make_unique<router::Outcome>(outcome);
  HostThroughServer();
}

void ProgramServices::HostThroughServer() {
  // Writes the held line once: with the server's details if it is ready, without them if trouble
  // came first. Later calls find heldOutcome_ empty and return.
  const auto told = [this] {
    if (!heldOutcome_ || !relayHost_) return;
    std::optional<router::ThroughServer> server;
    if (relayHost_->ready()) {
      server =
          router::ThroughServer{relayHost_->server().Name(), stun::ToString(relayHost_->relayed()),
                                DottedIPv4(relayHost_->mapped().ip)};
    }
    window_.notice(router::DescribeOutcome(*heldOutcome_, true, window_.ownAddress(), server));
    // Cleared before OpenGameRelay, which would otherwise take the outcome as still held and put
    // the request off again.
    heldOutcome_.reset();
    if (gameRelayWanted_) OpenGameRelay();
  };
  if (relayHost_) {
    if (relayHost_->ready()) told();
    return;
  }
  relayHost_ = std::make_unique<RelayHost>(AddressOf(*switches_.relay));
  relayHost_->onReady = [this, told] {
    // Nothing held means the router's line is already out, so being ready now is a return and gets
    // its own line.
    if (heldOutcome_) {
      told();
      return;
    }
    window_.notice(DescribeReturn(relayHost_->server().Name(), relayHost_->relayed()));
  };
  relayHost_->onTrouble = [this, told](RelayTrouble trouble,
                                       std::optional<std::chrono::seconds> retryIn) {
    told();
    window_.notice(DescribeTrouble(trouble, relayHost_->server().Name(), retryIn));
  };
  relayHost_->onPlayer = [this](QTcpSocket* connection, const std::string& address,
                                bool throughServer) {
    window_.adoptPlayer(connection, address, throughServer);
  };
  relayHost_->logFailure = [this](std::string_view reason) { LogServerFailure(reason); };
  relayHost_->Start();
}

void ProgramServices::OpenGameRelay() {
  if (!switches_.relay || !switches_.tunnel) return;
  // A host's lobby allocation comes first where it needs one: with a quota of one, the game's
  // would take the only one. So the host's waits for the router's answer, and the server's.
  gameRelayWanted_ = session_ && session_->hosting() && switches_.router && RouterGateways() &&
                     (!routerAnswered_ || heldOutcome_);
  // The flag keeps the request, and RouterAnswered or told repeats the call. A host with router
  // support and no answer yet stops here; once the answer is in and nothing is held, the flag
  // works out false and the allocation goes on. A player who is not hosting does not wait.
  if (gameRelayWanted_) return;
  if (gameRelay_ && (gameRelay_->state() == TurnUdp::State::kAllocating ||
                     gameRelay_->state() == TurnUdp::State::kAllocated))
    return;
  // A failed one goes once this call has returned; it may be inside its own callback.
  if (gameRelay_) gameRelay_.release()->deleteLater();
  const RelayServerAddress server = AddressOf(*switches_.relay);
  gameRelay_ = std::make_unique<TurnUdp>(server.address, server.port, server.credentials);
  gameRelay_->onFailed = [this](const std::string& reason) { LogServerFailure(reason); };
  gameRelay_->onBindFailed = [this](const stun::Address&, const std::string& reason) {
    LogServerFailure(reason);
  };
  // fromGameRelay_ is looked up for each datagram, so a receiver may be set or replaced after the
  // allocation; with none set the datagram is dropped.
  gameRelay_->onDatagram = [this](const stun::Address& peer, std::string_view datagram) {
    if (fromGameRelay_) fromGameRelay_(peer, datagram);
  };
  gameRelay_->Allocate();
}

void ProgramServices::LogServerFailure(std::string_view reason) const {
  LogFailure(W("servidor de retransmissão"), reason);
}

bool ProgramServices::JoinThroughServer(const JoinTarget& target, int lobbyPort) {
  JoinEnded();
  if (!switches_.relay || target.address != switches_.relay->address) return false;
  const std::optional<std::uint32_t> ip = ParsePlainIPv4(target.address);
  const auto port = static_cast<std::uint16_t>(target.port.value_or(lobbyPort));
  // The server's own port is no lobby: that join goes as typed, and fails as it would.
  if (!ip || port == switches_.relay->port) return false;
  relayJoin_ = std::make_unique<RelayJoin>(AddressOf(*switches_.relay), stun::Address{*ip, port});
  relayJoin_->onConnected = [this](QTcpSocket* connection, const std::string& own) {
    window_.joinedThroughServer(connection, own);
  };
  relayJoin_->onFailed = [this](const std::string& reason) {
    LogServerFailure(reason);
    // Before joinFailed, so that a new join started from there is not dropped by this call.
    JoinEnded();
    window_.joinFailed(reason);
  };
  relayJoin_->onLost = [this](const std::string& reason) { LogServerFailure(reason); };
  relayJoin_->Start();
  return true;
}

void ProgramServices::JoinEnded() {
  // From inside its own callbacks too: it goes once they have returned.
  if (relayJoin_) relayJoin_.release()->deleteLater();
}

// The callbacks hold this object's pointer, so the session must not call them once it is gone.
// Folder, nickname and own address are read from the window at each call, so later changes to them
// count.
SessionServices ProgramServices::ForSession() {
  const auto log = [this](std::string_view what, std::string_view reason) {
    LogFailure(what, reason);
  };
  SessionServices s;
  s.openRouter = [this](bool hosting) { OpenRouterPorts(hosting); };
  s.answerSearches = [this] { AnswerLobbySearches(); };
  s.reservedNick = IsReservedNick;
  s.logFailure = log;
  s.enterGameFolder = [this, log] { EnterGameFolder(window_.pasta(), log); };
  s.launchGame = [this, log](const std::vector<std::string>& addresses, bool tunnelled,
                             const MatchOptions& options) {
    LaunchGame(window_.pasta(), addresses, tunnelled, window_.ownAddress(), window_.nick(), options,
               log);
  };
  s.closeGame = [this] { CloseGame(window_.pasta()); };
  s.gameFolder = [this] { return window_.pasta(); };
  s.openGameRelay = [this] { OpenGameRelay(); };
  s.gameRelayAddress = [this]() -> std::optional<stun::Address> {
    if (!gameRelay_ || gameRelay_->state() != TurnUdp::State::kAllocated) return std::nullopt;
    return gameRelay_->relayed();
  };
  s.gameRelay.bind = [this](const stun::Address& peer) {
    if (gameRelay_) gameRelay_->Bind(peer);
  };
  s.gameRelay.send = [this](const stun::Address& peer, std::string_view packet) {
    return gameRelay_ && gameRelay_->Send(peer, packet);
  };
  s.receiveFromGameRelay = [this](auto receiver) { fromGameRelay_ = std::move(receiver); };
  return s;
}

void ProgramServices::OpenRouterPorts(bool hosting) {
  if (!switches_.router || !RouterGateways()) return;
  const std::vector<router::Port> ports =
      hosting ? router::HostPorts(static_cast<std::uint16_t>(window_.lobbyPort()))
              : router::PlayerPorts();
  // An existing mapper gets the new port list, as when a player becomes a host, instead of a
  // second mapper being started.
  if (router_) {
    router_->Want(ports);
    return;
  }
  // The mapper's thread reports; the line is written on this object's thread, through the queue.
  // The mapper stops reporting before this object starts to go away.
  router_ = std::make_unique<router::PortMapper>(
      RouterGateways(), ports, [this](const router::Outcome& outcome) {
        // With this object as context, Qt drops the queued call if the object is destroyed first;
        // outcome is copied because the call runs after the report has returned.
        QMetaObject::invokeMethod(
            this, [this, outcome] { RouterAnswered(outcome); }, Qt::QueuedConnection);
      });
}

void ProgramServices::AnswerLobbySearches() {
  const LanDiscovery& setup = LanDiscoverySetup();
  if (!switches_.discovery || setup.port == 0 || responder_ || !session_) return;
  responder_ = std::make_unique<LobbyResponder>(
      setup.port,
      [this] {
        // Built when the responder asks, so the player count and match state are those of that
        // moment.
        return LobbyAnswer{window_.nick(),
                           static_cast<int>(session_->roster().size()),
                           session_->matchRunning(),
                           {}};
      },
      setup.interfaces);
}

void ProgramServices::LogFailure(std::string_view what, std::string_view reason) const {
  // With the log switched off, the path handed over is empty.
  FailureLog(switches_.log ? ProgramLogFile() : std::filesystem::path()).Write(what, reason);
}

}  // namespace vh
