/*
 * Binds a TCP socket first and lets it listen in a later step, with the object owning the
 * descriptor in between. Moving or releasing leaves kInvalid behind, so just one owner closes it.
 */
#include "platform/listensocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vh {

BoundSocket BoundSocket::Bind(int port, std::string* error) {
  // Close-on-exec keeps the descriptor out of programs this process executes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return BoundSocket(kInvalid);
  }
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is taken before close(), which may change errno.
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return BoundSocket(kInvalid);
  }
  return BoundSocket(fd);
}

BoundSocket::BoundSocket(BoundSocket&& other) noexcept : fd_(std::exchange(other.fd_, kInvalid)) {}

BoundSocket& BoundSocket::operator=(BoundSocket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(static_cast<int>(fd_));
    fd_ = std::exchange(other.fd_, kInvalid);
  }
  return *this;
}

BoundSocket::~BoundSocket() {
  if (valid()) ::close(static_cast<int>(fd_));
}

std::optional<std::string> BoundSocket::Listen() {
  if (::listen(static_cast<int>(fd_), SOMAXCONN) != 0) return std::strerror(errno);
  return std::nullopt;
}

// From here the caller must close the descriptor; the destructor no longer does.
std::intptr_t BoundSocket::Release() {
  return std::exchange(fd_, kInvalid);
}

}  // namespace vh
