/*
 * Turns away negative descriptors before the system's single calls, and repeats the receive until
 * one brings nothing.
 */
#include "platform/socketsend.h"

namespace vh {

std::optional<std::size_t> SendNow(std::intptr_t fd, std::string_view bytes) {
  if (fd < 0) return std::nullopt;
  // Returns without asking the system, so an empty send does not reveal a failed socket.
  if (bytes.empty()) return 0;
  return system_socket::SendOnce(fd, bytes);
}

std::size_t ReceiveNow(std::intptr_t fd, std::string& into) {
  if (fd < 0) return 0;
  std::size_t total = 0;
  char chunk[16 * 1024];
  while (true) {
    const std::size_t got = system_socket::ReceiveOnce(fd, chunk, sizeof chunk);
    if (got == 0) return total;
    into.append(chunk, got);
    total += got;
  }
}

}  // namespace vh
