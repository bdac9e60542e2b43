// The home router: port forwards asked for on the mapper's own thread, one notice line back.
#include <QLineEdit>

#include "app/form1.h"
#include "app/qtext.h"
#include "app/routerhook.h"
#include "lobby/transport.h"
#include "router/notice.h"
#include "router/portmapper.h"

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

void TForm1::OpenRouterPorts(bool hosting) {
  if (!switches.router || !RouterGateways()) return;
  const std::vector<router::Port> ports =
      hosting ? router::HostPorts(static_cast<std::uint16_t>(ServerSocket1->port()))
              : router::PlayerPorts();
  if (router_) {
    router_->Want(ports);
    return;
  }
  // The mapper's thread reports; the line is written here, on this thread, through the queue.
  // The mapper stops reporting before this window starts to go away.
  router_ = std::make_unique<router::PortMapper>(
      RouterGateways(), ports, [this](const router::Outcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome] { ShowRouterOutcome(outcome, session_->hosting()); },
            Qt::QueuedConnection);
      });
}

void TForm1::ShowRouterOutcome(const router::Outcome& outcome, bool hosting) {
  AddNotice(router::DescribeOutcome(outcome, hosting, B(HostIP->text())));
}

}  // namespace vh
