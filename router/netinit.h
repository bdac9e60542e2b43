// Winsock must be started by every user of sockets on Windows; the router libraries do not start
// it themselves. Elsewhere this is nothing.
#pragma once

namespace vh::router {

class NetworkLibrary {
 public:
  NetworkLibrary();
  ~NetworkLibrary();
  NetworkLibrary(const NetworkLibrary&) = delete;
  NetworkLibrary& operator=(const NetworkLibrary&) = delete;

 private:
  bool started_ = false;
};

}  // namespace vh::router
