#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/socketsend.h"

namespace vh {

std::optional<std::size_t> SendNow(std::intptr_t fd, std::string_view bytes) {
  if (fd < 0) return std::nullopt;
  if (bytes.empty()) return 0;
  const ssize_t sent =
      ::send(static_cast<int>(fd), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<std::size_t>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return std::nullopt;
}

std::size_t ReceiveNow(std::intptr_t fd, std::string& into) {
  if (fd < 0) return 0;
  std::size_t total = 0;
  char chunk[16 * 1024];
  while (true) {
    const ssize_t got = ::recv(static_cast<int>(fd), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) return total;
    into.append(chunk, static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
  }
}

std::optional<std::string> SendSmallWritesAtOnce(std::intptr_t fd) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
    return std::nullopt;
  }
  return std::strerror(errno);
}

}  // namespace vh
