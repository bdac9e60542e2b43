// A send on a socket that never waits: what the system takes at once, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vh {

// Returns how many leading bytes of `bytes` the system took on socket `fd`: all of a small frame
// when the socket's send buffer has room, 0 when it has none or the socket has failed. A failure
// is not reported here: the caller's own socket layer meets it on its next write and reports it.
std::size_t SendNow(std::intptr_t fd, std::string_view bytes);

}  // namespace vh
