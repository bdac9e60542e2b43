// One way of asking a router for port forwards. Every call may block (the network, a slow or
// silent router), so only the port mapper's own thread makes them; each call bounds its own wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "router/ports.h"

namespace vh::router {

struct Granted {
  bool ok = false;
  std::uint32_t leaseSeconds = 0;  // as granted; may differ from what was asked
};

class Gateway {
 public:
  virtual ~Gateway() = default;
  virtual std::string name() const = 0;
  // Looks for a router that answers this protocol; true when one does.
  virtual bool Find() = 0;
  // The router's external address as it gave it, unchecked; empty when it gave none.
  virtual std::string ExternalAddress() = 0;
  // Forwards the same port number outside to this machine, for a lease that ends by itself.
  virtual Granted Add(Port port, std::uint32_t leaseSeconds) = 0;
  // Takes back a forward this machine made; one that another machine holds stays.
  virtual void Remove(Port port) = 0;
};

// The protocols to try, in order; made on the mapper's thread, which alone uses them.
using GatewayList = std::vector<std::unique_ptr<Gateway>>;
using GatewayFactory = std::function<GatewayList()>;

// UPnP IGD first, then NAT-PMP to the default gateway.
GatewayList RealGateways();
// False in a build without the two libraries (VH_ROUTER=OFF): RealGateways() is then empty.
bool RouterSupportBuilt();

}  // namespace vh::router
