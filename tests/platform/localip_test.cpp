// Which of this machine's addresses the other players are given, from what the system answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/localip.h"

namespace vh {
namespace {

// The two flags are up, then loopback; loopback is up too, so being up alone must not qualify an
// interface.
const InterfaceAddress kLo{"127.0.0.1", true, true};
const InterfaceAddress kEth{"192.168.0.10", true, false};
const InterfaceAddress kWifi{"10.0.0.7", true, false};
// Neither up nor loopback: listed ahead of kWifi in one case, it must be passed over for 10.0.0.7.
const InterfaceAddress kDownCable{"192.168.5.2", false, false};

TEST(ChooseLocalIP, TheNamesAddressUnlessItIsLoopbackThenTheDefaultRouteThenAnInterfaceThatIsUp) {
  const struct {
    const char* machine;
    std::vector<std::string> name;
    // Empty when there is no default route; a loopback route counts the same.
    std::optional<std::string> route;
    // Order matters only without a usable name or route: kWifi before kEth then gives 10.0.0.7.
    std::vector<InterfaceAddress> interfaces;
    // A loopback address is expected only as the last resort, when the name gave one; otherwise
    // nothing.
    std::optional<std::string> given;
  } cases[] = {
      {"hosts file or DNS names the machine's own address",
       {"192.168.0.10"},
       "10.0.0.7",
       {kLo, kWifi, kEth},
       "192.168.0.10"},
      {"Debian desktop: 127.0.1.1 in /etc/hosts",
       {"127.0.1.1"},
       "192.168.0.10",
       {kLo, kEth},
       "192.168.0.10"},
      {"the route's interface, not the first one listed",
       {"127.0.1.1"},
       "10.0.0.7",
       {kLo, kEth, kWifi},
       "10.0.0.7"},
      {"name unknown to the hosts file and DNS", {}, "192.168.0.10", {kLo, kEth}, "192.168.0.10"},
      {"loopback first, the machine's address after it",
       {"127.0.1.1", "192.168.0.10"},
       "10.0.0.7",
       {kLo, kWifi, kEth},
       "192.168.0.10"},
      {"no default route: the first interface that is up and not loopback",
       {"127.0.1.1"},
       std::nullopt,
       {kLo, kDownCable, kWifi, kEth},
       "10.0.0.7"},
      {"a route through loopback only counts for nothing",
       {"127.0.1.1"},
       "127.0.0.1",
       {kLo, kEth},
       "192.168.0.10"},
      {"no network at all keeps the name's own answer",
       {"127.0.1.1"},
       std::nullopt,
       {kLo, kDownCable},
       "127.0.1.1"},
      {"no network and a name that gives nothing", {}, std::nullopt, {kLo}, std::nullopt},
      {"nothing listed at all", {}, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(ChooseLocalIP(c.name, c.route, c.interfaces), c.given) << c.machine;
  }
}

}  // namespace
}  // namespace vh
