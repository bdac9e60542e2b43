// A program that a benchmark starts, watches through /proc and ends by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh::bench {

class Child {
 public:
  // Starts `argv` with `env` added to this process's environment; its standard output comes
  // back through a pipe, its standard error goes where ours goes.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // One line of its standard output, without the newline; nullopt on end of file or time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not gone within the grace time; waits for it either way.
  // Returns its peak resident memory in bytes, as the kernel counted it for the whole run.
  std::int64_t Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// On-CPU time of every thread of a process so far, in nanoseconds (/proc/<pid>/task/*/schedstat).
std::int64_t CpuNanoseconds(pid_t pid);
// Its resident memory now, in bytes (VmRSS of /proc/<pid>/status); -1 when unreadable.
std::int64_t ResidentBytes(pid_t pid);

// The folder of the running benchmark executable: its sibling programs live there.
std::string SelfFolder();

}  // namespace vh::bench
