#include "app/programservices.h"

#include "app/discoveryhook.h"
#include "app/routerhook.h"
#include "base/failurelog.h"
#include "game/launch.h"
#include "lobby/lobbyresponder.h"
#include "router/notice.h"
#include "router/portmapper.h"
#include "settings/nickname.h"
#include "settings/programsettings.h"

namespace vh {
namespace {

router::GatewayFactory& Factory() {
  static router::GatewayFactory factory;
  return factory;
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
  return s;
}

void ProgramServices::OpenRouterPorts(bool hosting) {
  if (!switches_.router || !RouterGateways()) return;
  const std::vector<router::Port> ports =
      hosting ? router::HostPorts(static_cast<std::uint16_t>(window_.lobbyPort()))
              : router::PlayerPorts();
  if (router_) {
    router_->Want(ports);
    return;
  }
  // The mapper's thread reports; the line is written on this object's thread, through the queue.
  // The mapper stops reporting before this object starts to go away.
  router_ = std::make_unique<router::PortMapper>(
      RouterGateways(), ports, [this](const router::Outcome& outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
              const bool host = session_ && session_->hosting();
              window_.notice(router::DescribeOutcome(outcome, host, window_.ownAddress()));
            },
            Qt::QueuedConnection);
      });
}

void ProgramServices::AnswerLobbySearches() {
  const LanDiscovery& setup = LanDiscoverySetup();
  if (!switches_.discovery || setup.port == 0 || responder_ || !session_) return;
  responder_ = std::make_unique<LobbyResponder>(
      setup.port,
      [this] {
        return LobbyAnswer{window_.nick(),
                           static_cast<int>(session_->roster().size()),
                           session_->matchRunning(),
                           {}};
      },
      setup.interfaces);
}

void ProgramServices::LogFailure(std::string_view what, std::string_view reason) const {
  FailureLog(switches_.log ? ProgramLogFile() : std::filesystem::path()).Write(what, reason);
}

}  // namespace vh
