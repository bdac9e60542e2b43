// The mapper's thread against stand-in routers: what it asks for, what it renews, what it takes
// back at the end, and that the end never waits long for a router that has stopped answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "router/portmapper.h"

namespace vh::router {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Port kTcp8501{Protocol::Tcp, 8501};
const Port kUdp8500{Protocol::Udp, 8500};
const Port kTcp8500{Protocol::Tcp, 8500};

// A router as the test sets it up; the mapper's stand-in gateways act on it from their thread.
struct Router {
  std::mutex mutex;
  std::condition_variable changed;
  bool answers = true;
  std::set<Port> takenByOthers;
  std::set<Port> refuseRenewal;
  std::uint32_t grantedLease = 3600;
  std::string external = "203.0.113.7";
  // While set, every call waits (a router that has stopped answering) until it is cleared.
  bool silent = false;
  std::vector<Port> added;
  std::vector<Port> removed;
  std::vector<Outcome> reports;

  void WaitWhileSilent(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return !silent; });
  }
  template <typename Done>
  bool WaitFor(Done done, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  }
  void Set(bool Router::*flag, bool value) {
    {
      const std::lock_guard lock(mutex);
      this->*flag = value;
    }
    changed.notify_all();
  }
};

class StandIn : public Gateway {
 public:
  StandIn(std::shared_ptr<Router> router, std::string name)
      : router_(std::move(router)), name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool Find() override {
    std::unique_lock lock(router_->mutex);
    router_->WaitWhileSilent(lock);
    return router_->answers;
  }
  std::string ExternalAddress() override {
    std::unique_lock lock(router_->mutex);
    router_->WaitWhileSilent(lock);
    return router_->external;
  }
  Granted Add(Port port, std::uint32_t lease) override {
    std::unique_lock lock(router_->mutex);
    router_->WaitWhileSilent(lock);
    const bool renewal = std::count(router_->added.begin(), router_->added.end(), port) > 0;
    router_->added.push_back(port);
    router_->changed.notify_all();
    if (router_->takenByOthers.count(port)) return {};
    if (renewal && router_->refuseRenewal.count(port)) return {};
    return {true, std::min(lease, router_->grantedLease)};
  }
  void Remove(Port port) override {
    std::unique_lock lock(router_->mutex);
    router_->WaitWhileSilent(lock);
    router_->removed.push_back(port);
    router_->changed.notify_all();
  }

 private:
  std::shared_ptr<Router> router_;
  std::string name_;
};

// Gateways for a mapper: the first router or none of them may answer.
GatewayFactory Gateways(std::vector<std::shared_ptr<Router>> routers) {
  return [routers] {
    GatewayList list;
    for (std::size_t i = 0; i < routers.size(); ++i) {
      list.push_back(std::make_unique<StandIn>(routers[i], i == 0 ? "UPnP" : "NAT-PMP"));
    }
    return list;
  };
}

PortMapper::Report Reports(const std::shared_ptr<Router>& router) {
  return [router](const Outcome& outcome) {
    {
      const std::lock_guard lock(router->mutex);
      router->reports.push_back(outcome);
    }
    router->changed.notify_all();
  };
}

std::size_t Count(const std::vector<Port>& ports, Port port) {
  return static_cast<std::size_t>(std::count(ports.begin(), ports.end(), port));
}

TEST(PortMapper, ForwardsEveryPortAndTakesThemBackAtTheEnd) {
  auto router = std::make_shared<Router>();
  {
    PortMapper mapper(Gateways({router}), HostPorts(8501), Reports(router));
    ASSERT_TRUE(router->WaitFor([&] { return router->reports.size() == 1; }));
    const Outcome& o = router->reports[0];
    EXPECT_EQ(o.method, "UPnP");
    EXPECT_EQ(o.opened, (std::vector<Port>{kTcp8501, kUdp8500, kTcp8500}));
    EXPECT_TRUE(o.refused.empty());
    EXPECT_EQ(o.externalAddress, "203.0.113.7");
  }
  EXPECT_EQ(std::set<Port>(router->removed.begin(), router->removed.end()),
            (std::set<Port>{kTcp8501, kUdp8500, kTcp8500}));
  EXPECT_EQ(router->reports.size(), 1u);
}

TEST(PortMapper, TriesTheNextProtocolWhenTheFirstFindsNoRouter) {
  auto upnp = std::make_shared<Router>();
  auto natpmp = std::make_shared<Router>();
  upnp->answers = false;
  {
    PortMapper mapper(Gateways({upnp, natpmp}), PlayerPorts(), Reports(natpmp));
    ASSERT_TRUE(natpmp->WaitFor([&] { return natpmp->reports.size() == 1; }));
    EXPECT_EQ(natpmp->reports[0].method, "NAT-PMP");
    EXPECT_EQ(natpmp->reports[0].opened, PlayerPorts());
  }
  EXPECT_TRUE(upnp->added.empty());
  EXPECT_EQ(natpmp->removed.size(), 2u);
}

TEST(PortMapper, NoRouterAnsweringRefusesEveryPortAndTakesNothingBack) {
  auto upnp = std::make_shared<Router>();
  auto natpmp = std::make_shared<Router>();
  upnp->answers = natpmp->answers = false;
  {
    PortMapper mapper(Gateways({upnp, natpmp}), HostPorts(8501), Reports(upnp));
    ASSERT_TRUE(upnp->WaitFor([&] { return upnp->reports.size() == 1; }));
    EXPECT_EQ(upnp->reports[0].method, "");
    EXPECT_EQ(upnp->reports[0].refused, HostPorts(8501));
  }
  EXPECT_TRUE(upnp->removed.empty());
  EXPECT_TRUE(natpmp->removed.empty());
}

TEST(PortMapper, AForwardThatAnotherMachineHoldsIsNeverTakenBack) {
  auto router = std::make_shared<Router>();
  router->takenByOthers = {kUdp8500, kTcp8500};
  {
    PortMapper mapper(Gateways({router}), HostPorts(8501), Reports(router));
    ASSERT_TRUE(router->WaitFor([&] { return router->reports.size() == 1; }));
    EXPECT_EQ(router->reports[0].opened, std::vector<Port>{kTcp8501});
    EXPECT_EQ(router->reports[0].refused, (std::vector<Port>{kUdp8500, kTcp8500}));
  }
  EXPECT_EQ(router->removed, std::vector<Port>{kTcp8501});
}

TEST(PortMapper, RenewsHalfwayThroughTheGrantedLeaseAndForgetsARefusedRenewal) {
  auto router = std::make_shared<Router>();
  router->grantedLease = 2;  // the router shortens the lease: renewal after about a second
  router->refuseRenewal = {kTcp8500};
  {
    PortMapper mapper(Gateways({router}), HostPorts(8501), Reports(router));
    ASSERT_TRUE(router->WaitFor([&] {
      return Count(router->added, kTcp8501) >= 2 && Count(router->added, kTcp8500) >= 2;
    }));
  }
  // The refused one may be another machine's by now.
  EXPECT_EQ(Count(router->removed, kTcp8500), 0u);
  EXPECT_EQ(Count(router->removed, kTcp8501), 1u);
  EXPECT_EQ(Count(router->removed, kUdp8500), 1u);
  EXPECT_EQ(router->reports.size(), 1u);  // renewals are quiet
}

TEST(PortMapper, AJoinedPlayerWhoThenHostsGetsTheLobbyPortAdded) {
  auto router = std::make_shared<Router>();
  {
    PortMapper mapper(Gateways({router}), PlayerPorts(), Reports(router));
    ASSERT_TRUE(router->WaitFor([&] { return router->reports.size() == 1; }));
    mapper.Want(PlayerPorts());  // joined again: nothing new, no line
    mapper.Want(HostPorts(8501));
    ASSERT_TRUE(router->WaitFor([&] { return router->reports.size() == 2; }));
    EXPECT_EQ(router->reports[1].opened, std::vector<Port>{kTcp8501});
  }
  EXPECT_EQ(router->added.size(), 3u);
  EXPECT_EQ(router->removed.size(), 3u);
}

// A router that goes silent (a hung daemon, a cable pulled) at each stage: the end returns within
// its budget and no report comes after it, even when the router wakes up later.
TEST(PortMapper, TheEndIsBoundedWhateverTheRouterIsDoing) {
  for (const int silentAfterReports : {-1, 1}) {
    SCOPED_TRACE(silentAfterReports);
    auto router = std::make_shared<Router>();
    auto mapper = std::make_unique<PortMapper>(Gateways({router}), HostPorts(8501), Reports(router),
                                               PortMapper::Options{3600, 300ms});
    if (silentAfterReports < 0) {
      router->Set(&Router::silent, true);  // maybe before discovery, maybe during it
    } else {
      ASSERT_TRUE(router->WaitFor([&] { return router->reports.size() == 1; }));
      router->Set(&Router::silent, true);  // at the end, taking back
    }
    const auto before = Clock::now();
    mapper.reset();
    EXPECT_LT(Clock::now() - before, 2s);
    const std::size_t reports = router->reports.size();
    router->Set(&Router::silent, false);
    // What the abandoned thread does now reaches no one.
    std::this_thread::sleep_for(100ms);
    const std::lock_guard lock(router->mutex);
    EXPECT_EQ(router->reports.size(), reports);
  }
}

}  // namespace
}  // namespace vh::router
