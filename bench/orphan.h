// The helper programs of a benchmark end with the benchmark that started them, even when it was
// killed before it could end them by their PIDs itself.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vh::bench {

inline void EndWithParent() {
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) raise(SIGTERM);  // it went before the request was made
}

}  // namespace vh::bench
