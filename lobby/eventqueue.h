// Runs socket events one after another.
//
// A handler may open a modal box, whose nested event loop keeps the sockets reading. Were the
// next socket event handled right there, a peer could stack box upon box until the stack
// overflowed. Every socket event is therefore posted here: while one runs (its box open or not)
// the others wait in arrival order and run once it has returned, so boxes come one after another
// and frames keep their order.
#pragma once

#include <deque>
#include <functional>

namespace vh {

class EventQueue {
 public:
  using Job = std::function<void()>;

  // Runs `job` now when nothing runs, else after the jobs before it.
  void Post(Job job);
  bool running() const { return running_; }
  std::size_t waiting() const { return jobs_.size(); }

 private:
  std::deque<Job> jobs_;
  bool running_ = false;
};

}  // namespace vh
