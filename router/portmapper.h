// Keeps forwards open on the home router while the program runs, on a thread of its own: finding
// the router takes seconds and a broken one may never answer, and neither may hold the window.
//
// It finds a router (the gateways in order), asks for every wanted port, reports the outcome,
// renews each lease halfway through, and at the end takes back what it made, and only that. The
// end is bounded: the destructor waits at most `exitBudget`; a router still silent by then is left
// to let the leases run out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "router/gateway.h"
#include "router/ports.h"

namespace vh::router {

class PortMapper {
 public:
  // Runs on the mapper's thread, once per round of asking; never after the destructor has begun.
  using Report = std::function<void(const Outcome&)>;

  struct Options {
    std::uint32_t leaseSeconds = 3600;
    std::chrono::milliseconds exitBudget{1000};
  };

  PortMapper(GatewayFactory gateways, std::vector<Port> wanted, Report report, Options options);
  PortMapper(GatewayFactory gateways, std::vector<Port> wanted, Report report)
      : PortMapper(std::move(gateways), std::move(wanted), std::move(report), Options{}) {}
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // Adds ports to the wanted ones (a joined player who later hosts); a new report follows when
  // any is new.
  void Want(const std::vector<Port>& ports);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vh::router
