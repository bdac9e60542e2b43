// Lobbies found on the local network: the start panel asks, the address box offers what it
// found (the host's answers are app/programservices.h's).
#include <QFrame>
#include <QLineEdit>
#include <QToolButton>

#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "lobby/lobbysearch.h"

namespace vh {
namespace {

LanDiscovery& Setup() {
  static LanDiscovery setup;
  return setup;
}

}  // namespace

void UseLanDiscovery(LanDiscovery setup) {
  Setup() = std::move(setup);
}

const LanDiscovery& LanDiscoverySetup() {
  return Setup();
}

LanDiscovery RealLanDiscovery() {
  return {kDiscoveryPort, [] { return QueryTargets(UpIpv4Interfaces()); }, UpIpv4Interfaces};
}

void TForm1::SearchLobbies() {
  const LanDiscovery& setup = LanDiscoverySetup();
  if (!switches.discovery || setup.port == 0 || search_) return;
  // Only the start panel asks: a host or a joined player has no use for the list.
  search_ = std::make_unique<LobbySearch>(
      setup.port, setup.targets, [this] { return !Panel1->isHidden() && !session_->inLobby(); });
  completion_ = new LobbyCompletion(IPtoJOIN);
  connect(search_.get(), &LobbySearch::changed, this,
          [this] { completion_->Show(search_->lobbies()); });
}

}  // namespace vh
