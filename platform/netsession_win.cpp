#include <winsock2.h>

#include "platform/netsession.h"

namespace vh {

// Winsock 2.2: the version every Windows since 98 provides, and the one the router libraries
// (libminiupnpc, libnatpmp) are written against.
NetworkSession::NetworkSession() {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkSession::~NetworkSession() {
  if (started_) WSACleanup();
}

}  // namespace vh
