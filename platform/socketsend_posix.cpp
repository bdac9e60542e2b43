/*
 * Makes single socket calls that do not wait, by a flag on each call, whatever blocking mode the
 * descriptor has.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/socketsend.h"

namespace vh {

std::optional<std::size_t> system_socket::SendOnce(std::intptr_t fd, std::string_view bytes) {
  // With MSG_NOSIGNAL a vanished peer gives EPIPE; without it, SIGPIPE would by default end the
  // process.
  const ssize_t sent =
      ::send(static_cast<int>(fd), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<std::size_t>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return std::nullopt;
}

std::size_t system_socket::ReceiveOnce(std::intptr_t fd, char* chunk, std::size_t size) {
  const ssize_t got = ::recv(static_cast<int>(fd), chunk, size, MSG_DONTWAIT);
  // A result of -1 must not reach the cast, which would make it a huge count.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::optional<std::string> SendSmallWritesAtOnce(std::intptr_t fd) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
    return std::nullopt;
  }
  return std::strerror(errno);
}

}  // namespace vh
