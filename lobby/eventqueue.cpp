/*
 * The outermost Post drains the queue in a loop; a Post from inside a job only appends.
 */
#include "lobby/eventqueue.h"

namespace vh {

void EventQueue::Post(Job job) {
  jobs_.push_back(std::move(job));
  if (running_) return;
  running_ = true;
  // Clears the flag even if a job throws, or later posts would never run.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};
  while (!jobs_.empty()) {
    Job next = std::move(jobs_.front());
    jobs_.pop_front();
    next();
  }
}

}  // namespace vh
