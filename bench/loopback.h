// Lobby peers for the load generators: plain TCP sockets on loopback, each bound to its own
// address so that the host tells them apart as it tells players apart.
#pragma once

#include <string>
#include <string_view>

namespace vh::bench {

// A port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// 127.0.0.2 for the first peer, 127.0.0.3 for the next, and so on.
std::string PeerAddress(int index);

// A blocking connection from `localAddress` to 127.0.0.1:`port`, with TCP_NODELAY; -1 on failure.
int Connect(const std::string& localAddress, int port);

// Writes every byte or gives up on an error.
bool SendAll(int fd, std::string_view bytes);

void SetNonBlocking(int fd);

}  // namespace vh::bench
