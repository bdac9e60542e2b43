// NAT-PMP (and PCP routers, which answer it) through libnatpmp, to the default gateway.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "router/gateway.h"

namespace vh::router {

class NatPmpGateway : public Gateway {
 public:
  struct Waits {
    std::chrono::milliseconds find{2000};
    std::chrono::milliseconds add{1500};
    std::chrono::milliseconds remove{300};
  };
  NatPmpGateway();
  // `gateway` (dotted) instead of the default route's: tests with a stand-in router.
  NatPmpGateway(Waits waits, std::optional<std::string> gateway);
  ~NatPmpGateway() override;

  std::string name() const override { return "NAT-PMP"; }
  bool Find() override;
  std::string ExternalAddress() override { return external_; }
  Granted Add(Port port, std::uint32_t leaseSeconds) override;
  void Remove(Port port) override;

 private:
  struct Session;
  Waits waits_;
  std::optional<std::string> forcedGateway_;
  std::unique_ptr<Session> session_;
  std::string external_;
};

}  // namespace vh::router
