/*
 * Makes the single socket calls through Winsock with no flags, so a call returns at once only
 * because the socket itself is non-blocking.
 */
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/socketsend.h"

namespace vh {

// The sockets that reach here are the socket layer's, and it keeps them non-blocking.
std::optional<std::size_t> system_socket::SendOnce(std::intptr_t fd, std::string_view bytes) {
  // Winsock takes the length as an int; a longer view is cut to INT_MAX, and the returned count
  // tells the caller what is left.
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int sent = ::send(static_cast<SOCKET>(fd), bytes.data(), size, 0);
  if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  return std::nullopt;
}

// ReceiveNow normally ends on a call that finds nothing: recv then gives SOCKET_ERROR, which
// becomes 0 here.
std::size_t system_socket::ReceiveOnce(std::intptr_t fd, char* chunk, std::size_t size) {
  const int got = ::recv(static_cast<SOCKET>(fd), chunk,
                         static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::optional<std::string> SendSmallWritesAtOnce(std::intptr_t fd) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<const char*>(&on), sizeof on) == 0) {
    return std::nullopt;
  }
  // Winsock keeps its error apart from errno, so strerror would not describe it.
  return "Winsock error " + std::to_string(::WSAGetLastError());
}

}  // namespace vh
