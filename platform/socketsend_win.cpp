#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "platform/socketsend.h"

namespace vh {

// The sockets that reach here are the socket layer's, and it keeps them non-blocking.
std::size_t SendNow(std::intptr_t fd, std::string_view bytes) {
  if (fd < 0 || bytes.empty()) return 0;
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int sent = ::send(static_cast<SOCKET>(fd), bytes.data(), size, 0);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

}  // namespace vh
