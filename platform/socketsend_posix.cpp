#include <sys/socket.h>

#include "platform/socketsend.h"

namespace vh {

std::size_t SendNow(std::intptr_t fd, std::string_view bytes) {
  if (fd < 0 || bytes.empty()) return 0;
  const ssize_t sent =
      ::send(static_cast<int>(fd), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

}  // namespace vh
