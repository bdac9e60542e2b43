#include "router/portmapper.h"

#include <algorithm>

namespace vh::router {

using Clock = std::chrono::steady_clock;

struct PortMapper::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // the worker: stop, or more ports wanted
  std::condition_variable finished;  // the destructor: the worker has taken back its forwards
  std::vector<Port> wanted;
  bool stop = false;
  bool done = false;
  Clock::time_point stopDeadline;
  Options options;

  // Held while a report runs, so that the destructor, once it has cleared `report`, knows that
  // none is running and none will.
  std::mutex reportMutex;
  Report report;
};

namespace {

// A forward this machine holds, and when to renew it.
struct Held {
  Port port;
  Clock::time_point renewAt;
};

Clock::time_point RenewalTime(std::uint32_t leaseSeconds) {
  // Halfway through the lease, so that one lost answer still leaves time for another try.
  const auto half = std::chrono::seconds(std::max<std::uint32_t>(leaseSeconds / 2, 1));
  return Clock::now() + half;
}

bool Contains(const std::vector<Port>& ports, const Port& port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

void Tell(PortMapper::Shared& s, const Outcome& outcome) {
  const std::lock_guard lock(s.reportMutex);
  if (s.report) s.report(outcome);
}

void Run(const std::shared_ptr<PortMapper::Shared>& shared, const GatewayFactory& factory) {
  PortMapper::Shared& s = *shared;
  const auto stopping = [&s] {
    const std::lock_guard lock(s.mutex);
    return s.stop;
  };
  GatewayList gateways = factory ? factory() : GatewayList{};
  Gateway* gateway = nullptr;
  std::vector<Held> held;
  std::vector<Port> asked;  // opened or refused once already
  const std::uint32_t lease = s.options.leaseSeconds;

  for (;;) {
    std::vector<Port> fresh;
    {
      std::unique_lock lock(s.mutex);
      const auto anyFresh = [&] {
        return std::any_of(s.wanted.begin(), s.wanted.end(),
                           [&](const Port& p) { return !Contains(asked, p); });
      };
      const auto ready = [&] { return s.stop || anyFresh(); };
      if (held.empty()) {
        s.wake.wait(lock, ready);
      } else {
        const auto next = std::min_element(held.begin(), held.end(), [](auto& a, auto& b) {
                            return a.renewAt < b.renewAt;
                          })->renewAt;
        s.wake.wait_until(lock, next, ready);
      }
      if (s.stop) break;
      for (const Port& p : s.wanted) {
        if (!Contains(asked, p)) fresh.push_back(p);
      }
    }

    if (!fresh.empty()) {
      if (!gateway) {
        for (auto& candidate : gateways) {
          if (stopping()) break;
          if (candidate->Find()) {
            gateway = candidate.get();
            break;
          }
        }
      }
      if (stopping()) break;
      Outcome outcome;
      if (gateway) {
        outcome.method = gateway->name();
        for (const Port& p : fresh) {
          if (stopping()) break;
          const Granted granted = gateway->Add(p, lease);
          if (granted.ok) {
            held.push_back({p, RenewalTime(granted.leaseSeconds)});
            outcome.opened.push_back(p);
          } else {
            outcome.refused.push_back(p);
          }
        }
        if (stopping()) break;
        // Asked even when nothing opened: a router behind another one refuses every forward,
        // and its address is what says why.
        outcome.externalAddress = gateway->ExternalAddress();
      } else {
        outcome.refused = fresh;
      }
      asked.insert(asked.end(), fresh.begin(), fresh.end());
      Tell(s, outcome);
    }

    // Renewals that are due. A forward the router no longer grants is forgotten: it may be
    // another machine's by now, and must not be taken back at the end.
    for (auto it = held.begin(); it != held.end() && gateway;) {
      if (stopping()) break;
      if (it->renewAt > Clock::now()) {
        ++it;
        continue;
      }
      const Granted granted = gateway->Add(it->port, lease);
      if (granted.ok) {
        it->renewAt = RenewalTime(granted.leaseSeconds);
        ++it;
      } else {
        it = held.erase(it);
      }
    }
  }

  // The end: take back what this machine made while the budget lasts, leaving some of it for
  // the destructor to see that we are done.
  Clock::time_point last;
  {
    const std::lock_guard lock(s.mutex);
    last = s.stopDeadline - std::chrono::milliseconds(100);
  }
  for (const Held& h : held) {
    if (!gateway || Clock::now() >= last) break;
    gateway->Remove(h.port);
  }
  {
    const std::lock_guard lock(s.mutex);
    s.done = true;
  }
  s.finished.notify_all();
}

}  // namespace

PortMapper::PortMapper(GatewayFactory gateways, std::vector<Port> wanted, Report report,
                       Options options)
    : shared_(std::make_shared<Shared>()) {
  shared_->wanted = std::move(wanted);
  shared_->report = std::move(report);
  shared_->options = options;
  // The thread holds its own share of the state: if it must be left behind at the end, nothing
  // it touches goes away under it.
  thread_ =
      std::thread([shared = shared_, factory = std::move(gateways)] { Run(shared, factory); });
}

PortMapper::~PortMapper() {
  {
    const std::lock_guard lock(shared_->reportMutex);
    shared_->report = nullptr;
  }
  Clock::time_point deadline;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    deadline = shared_->stopDeadline = Clock::now() + shared_->options.exitBudget;
  }
  shared_->wake.notify_all();
  bool done = false;
  {
    std::unique_lock lock(shared_->mutex);
    done = shared_->finished.wait_until(lock, deadline, [this] { return shared_->done; });
  }
  // A router that has not answered within the budget is left to its leases.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void PortMapper::Want(const std::vector<Port>& ports) {
  {
    const std::lock_guard lock(shared_->mutex);
    for (const Port& p : ports) {
      if (!Contains(shared_->wanted, p)) shared_->wanted.push_back(p);
    }
  }
  shared_->wake.notify_all();
}

}  // namespace vh::router
