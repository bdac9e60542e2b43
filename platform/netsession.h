// The system's socket library, started for as long as a NetworkSession lives. Windows refuses
// every socket call of a process that has not called WSAStartup, and counts the calls: each
// needs its own WSACleanup. Elsewhere there is nothing to start. This is the one place that
// starts it: the listening socket, the address lookup and the router's gateways each hold one.
#pragma once

namespace vh {

class NetworkSession {
 public:
  NetworkSession();
  ~NetworkSession();
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;

  // False when the library could not be started; every socket call then fails.
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace vh
