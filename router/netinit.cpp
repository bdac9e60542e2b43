/*
 * Ties Winsock's startup and cleanup to an object's lifetime.
 */
#include "router/netinit.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace vh::router {

#ifdef _WIN32
NetworkLibrary::NetworkLibrary() {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
NetworkLibrary::~NetworkLibrary() {
  // A cleanup without its own successful startup would use up another holder's count.
  if (started_) WSACleanup();
}
#else
NetworkLibrary::NetworkLibrary() = default;
NetworkLibrary::~NetworkLibrary() = default;
#endif

}  // namespace vh::router
