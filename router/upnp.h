// UPnP IGD through libminiupnpc.
#pragma once

#include <memory>
#include <string>

#include "router/gateway.h"

namespace vh::router {

class UpnpGateway : public Gateway {
 public:
  // Found by SSDP discovery on the local network, waiting `discoveryMs` for answers.
  explicit UpnpGateway(int discoveryMs = 2000);
  // The device whose description is at `descriptionUrl`, without discovery: for routers that
  // do not take part in it, and for tests with a stand-in router.
  static std::unique_ptr<UpnpGateway> AtUrl(std::string descriptionUrl);
  ~UpnpGateway() override;

  std::string name() const override { return "UPnP"; }
  bool Find() override;
  std::string ExternalAddress() override;
  Granted Add(Port port, std::uint32_t leaseSeconds) override;
  void Remove(Port port) override;

  // This machine's address towards the router, once found.
  const std::string& localAddress() const { return lanAddress_; }

 private:
  struct Device;
  int discoveryMs_;
  std::string descriptionUrl_;
  std::unique_ptr<Device> device_;
  std::string lanAddress_;
};

}  // namespace vh::router
